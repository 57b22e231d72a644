// Program versions as the update feed and the build write them ("1.2.3", "v1.2.3", "1.2",
// "1.2.3-beta.2+build.5") and their order: release numbers first, a release after its
// pre-releases, pre-release identifiers compared one by one (numbers by value, before words).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::updater {

struct Version {
  std::vector<uint64_t> core;           // major, minor, patch (missing parts are 0)
  std::vector<std::string> prerelease;  // identifiers after '-'
};

// Nothing for a text that is not a version.
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as a is older, equal, newer than b; nothing when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace tavo::updater
