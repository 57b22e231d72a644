// The updater: reads the update feed (latest.json over https), compares versions, downloads the
// package for this platform with progress, checks its minisign signature against the build's public
// key and only then puts the new program file in place of the running one.
//
// Package format: the package IS the new program file (the executable itself, not an archive),
// signed with minisign. The feed document:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-07-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tavo-doroz", "signature": "<base64 of .minisig>"}}}
//
// Shell commands (granted to the main window alone; updater_commands.cpp):
//   updater.check                {}            -> {version, currentVersion, date, body} or null
//   updater.download             {id?}         -> null; downloads and verifies the found update
//   updater.install              {}            -> null; installs what download verified
//   updater.download_and_install {id?}         -> null; both
// During a download the calling window hears "updater://progress" with {id, event, data}, event being
// "Started" ({contentLength} when known), "Progress" ({chunkLength}) and "Finished".
//
// The pieces: versions (update_version.h), the feed (update_feed.h), the transfers
// (update_http.h), the program file and its swap (platform/program_file.h).
#pragma once

#include "shell/update_feed.h"
#include "shell/update_http.h"
#include "shell/update_version.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace tavo::updater {

inline constexpr const char* kProgressEvent = "updater://progress";

struct Settings {
  std::string endpoint;        // https URL of latest.json
  std::string pubkey;          // base64 text of the minisign .pub file
  std::string caFile;          // extra trusted CA bundle (test builds only); empty for the system's
  std::string currentVersion;  // the running version
  std::string installPath;     // the program file to replace
  std::string platform = platform_name();
};

// The version this program reports (the build's; a test build may take TAVO_TEST_APP_VERSION).
std::string current_version();
// The build's settings; a test build lets TAVO_TEST_UPDATE_ENDPOINT, TAVO_TEST_UPDATE_PUBKEY and
// TAVO_TEST_UPDATE_CA point it at a local feed.
Settings settings_from_build();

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

// The updater of this program (built from settings_from_build on first use).
Updater& instance();

// Removes downloads beside the program file that an instance no longer running left behind.
void remove_stale_downloads(const std::string& installPath);

// Registers the updater.* shell commands; called once at start (also records the program path).
void register_commands();

}  // namespace tavo::updater
