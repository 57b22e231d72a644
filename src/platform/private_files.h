// The user's own data (database, page storage) kept away from other accounts on the machine.
// POSIX: folders 0700 and files 0600 whatever the umask, and ones that exist with wider rights are
// tightened. Windows: the per-user application data folder already admits only its user, so the
// folder is only created. Paths are UTF-8 text.
#pragma once

#include <string>

namespace tavo::platform {

// Creates `dir` (and missing parents) and makes it private to the user. Empty on success, else
// the system's error description.
std::string ensure_private_dir(const std::string& dir);

// Makes `file` private to the user: creates it empty when missing and `create` is set, and
// tightens it when it exists. A missing file without `create` is no error. Empty on success.
std::string ensure_private_file(const std::string& file, bool create);

}  // namespace tavo::platform
