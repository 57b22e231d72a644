// Keeping file access inside a chosen folder when links may point anywhere: resolve both the folder
// and the target with every link followed, then compare the resolved paths part by part. A link
// inside the folder that leads out of it therefore counts as outside.
#pragma once

#include <filesystem>
#include <optional>

namespace tavo {

// The absolute form of `p` with every link followed; nullopt when it does not exist or cannot be
// resolved.
std::optional<std::filesystem::path> resolve_links(const std::filesystem::path& p);

// Whether `inner` is `root` or lies below it, compared part by part. Both must be resolved
// (resolve_links): "/a/bc" does not lie within "/a/b".
bool lies_within(const std::filesystem::path& root, const std::filesystem::path& inner);

}  // namespace tavo
