// Puts a new program file in place of the running one. The staged file must lie in the same
// folder as the target, so the swap is a rename on the same file system and a crash leaves either
// the old program or the new one, never a half-written file.
#pragma once

#include <string>

namespace tavo::platform {

// Makes `staged` durable, gives it the target's permissions and renames it over `target` (the
// running program's path). Empty string on success, otherwise the system's error description.
std::string replace_executable(const std::string& staged, const std::string& target);

}  // namespace tavo::platform
