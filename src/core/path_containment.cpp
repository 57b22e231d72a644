#include "core/path_containment.h"

#include <system_error>

namespace tavo {

std::optional<std::filesystem::path> resolve_links(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return resolved;
}

bool lies_within(const std::filesystem::path& root, const std::filesystem::path& inner) {
  auto r = root.begin();
  auto i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    // A trailing separator of the root shows up as one empty last part.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

}  // namespace tavo
