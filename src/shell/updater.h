// The updater: reads the update feed (latest.json over https), compares versions, downloads the
// package for this platform with progress, checks its minisign signature against the build's public
// key and only then puts the new program file in place of the running one.
//
// Package format: the package IS the new program file (the executable itself, not an archive),
// signed with minisign. The feed document:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-07-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tavo-doroz", "signature": "<base64 of .minisig>"}}}
//
// Shell commands (granted to the main window alone):
//   updater.check                {}            -> {version, currentVersion, date, body} or null
//   updater.download             {id?}         -> null; downloads and verifies the found update
//   updater.install              {}            -> null; installs what download verified
//   updater.download_and_install {id?}         -> null; both
// During a download the calling window hears "updater://progress" with {id, event, data}, event being
// "Started" ({contentLength} when known), "Progress" ({chunkLength}) and "Finished".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::updater {

inline constexpr const char* kProgressEvent = "updater://progress";

// --- versions -------------------------------------------------------------------------------

struct Version {
  std::vector<uint64_t> core;           // major, minor, patch (missing parts are 0)
  std::vector<std::string> prerelease;  // identifiers after '-'
};

// "1.2.3", "v1.2.3", "1.2", "1.2.3-beta.2+build.5". Nothing for anything else.
std::optional<Version> parseVersion(std::string_view text);
// <0, 0, >0 as a is older, equal, newer than b; nothing when either is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// --- feed -----------------------------------------------------------------------------------

// The platform entry of the feed this build installs from.
const char* platformName();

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
FeedResult evaluateFeed(std::string_view body, std::string_view currentVersion, std::string_view platform);

// --- settings and process facts ----------------------------------------------------------------

struct Settings {
  std::string endpoint;        // https URL of latest.json
  std::string pubkey;          // base64 text of the minisign .pub file
  std::string caFile;          // extra trusted CA bundle (test builds only); empty for the system's
  std::string currentVersion;  // the running version
  std::string installPath;     // the program file to replace
  std::string platform = platformName();
};

// The version this program reports (the build's; a test build may take TAVO_TEST_APP_VERSION).
std::string currentVersion();
// The path of the running program file, as it was at start (also after it was replaced).
std::string runningExecutablePath();
// The build's settings; a test build lets TAVO_TEST_UPDATE_ENDPOINT, TAVO_TEST_UPDATE_PUBKEY and
// TAVO_TEST_UPDATE_CA point it at a local feed.
Settings settingsFromBuild();

// --- the updater ----------------------------------------------------------------------------

struct Progress {
  std::string event;  // "Started", "Progress", "Finished"
  nlohmann::json data;
};
using ProgressSink = std::function<void(const Progress&)>;

// Every operation blocks: callers run them off the GUI thread. Failures come back as a text for the
// user; the program file is touched only by install, after the signature has verified.
class Updater {
 public:
  explicit Updater(Settings settings);
  ~Updater();

  // The update record, null when current, or the error text.
  struct CheckResult {
    bool ok = false;
    nlohmann::json value;  // record or null when ok
    std::string error;
  };
  CheckResult check();
  // Downloads the update found by the last check beside the program file and verifies it.
  std::string download(const ProgressSink& progress);
  // Replaces the program file with the verified download.
  std::string install();

  const Settings& settings() const { return settings_; }

 private:
  std::string stagedPath() const;
  void dropStaged();

  Settings settings_;
  std::mutex mutex_;
  std::optional<FeedUpdate> found_;
  std::optional<std::string> verifiedVersion_;  // the version whose staged file verified
  bool busy_ = false;
};

// The updater of this program (built from settingsFromBuild on first use).
Updater& instance();

// Removes downloads beside the program file that an instance no longer running left behind.
void removeStaleDownloads(const std::string& installPath);

// Registers the updater.* shell commands; called once at start (also records the program path).
void registerCommands();

}  // namespace tavo::updater
