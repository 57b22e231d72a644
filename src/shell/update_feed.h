// The update feed (latest.json): which update it offers this build, and for which platform.
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-07-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tavo-doroz", "signature": "<base64 of .minisig>"}}}
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavo::updater {

// The platform entry of the feed this build installs from.
const char* platform_name();

struct FeedUpdate {
  std::string version;
  std::string notes;
  std::string pubDate;
  std::string url;
  std::string signature;
};

struct FeedResult {
  std::optional<FeedUpdate> update;  // nothing and no error: the running version is current
  std::string error;
};

// Reads the feed text; offers its update when its version is newer than `currentVersion`.
FeedResult evaluate_feed(std::string_view body, std::string_view currentVersion, std::string_view platform);

// True for an "https://" URL (the scheme in any case).
bool starts_with_https(std::string_view url);

}  // namespace tavo::updater
