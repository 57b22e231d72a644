/*
 * Judges a feed document against the running version and picks the package for one platform.
 * evaluate_feed goes from the JSON to the version to the platform entry and returns with an error
 * text at the first thing wrong, so a result holds an update, an error or, when nothing is newer,
 * neither. The package fields are looked at only when the feed's version is newer.
 */
#include "shell/update_feed.h"

#include "shell/update_version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tavo::updater {

bool starts_with_https(std::string_view url) {
  if (url.size() < 9) return false;
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  return head == "https://";
}

const char* platform_name() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

FeedResult evaluate_feed(std::string_view body, std::string_view currentVersion, std::string_view platform) {
  FeedResult r;
  // With exceptions turned off, bad text gives a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    r.error = "feed update bukan JSON yang sah";
    return r;
  }
  if (!doc.is_object()) {
    r.error = "feed update bukan objek JSON";
    return r;
  }
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) {
    r.error = "feed update tidak punya versi";
    return r;
  }
  const std::string feedVersion = version->get<std::string>();
  auto cmp = compare_versions(feedVersion, currentVersion);
  // compare_versions gives nothing when either version is unreadable. Testing the feed's first
  // means that an empty result further down can only blame the running version.
  if (!parse_version(feedVersion)) {
    r.error = "versi di feed update tidak sah: " + feedVersion;
    return r;
  }
  if (!cmp) {
    r.error = "versi program ini tidak sah: " + std::string(currentVersion);
    return r;
  }
  if (*cmp <= 0) return r;  // nothing newer

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    r.error = "feed update tidak punya daftar platform";
    return r;
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    r.error = "feed update tidak punya paket untuk " + std::string(platform);
    return r;
  }
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty()) {
    r.error = "paket update untuk " + std::string(platform) + " tidak punya url";
    return r;
  }
  if (!starts_with_https(url->get<std::string>())) {
    r.error = "paket update harus diunduh lewat https";
    return r;
  }
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty()) {
    r.error = "paket update untuk " + std::string(platform) + " tidak punya tanda tangan";
    return r;
  }
  FeedUpdate u;
  u.version = feedVersion;
  u.url = url->get<std::string>();
  u.signature = signature->get<std::string>();
  // Notes and date are optional: missing or not a string, they stay empty and the update is still
  // offered.
  if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) u.notes = notes->get<std::string>();
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string()) u.pubDate = date->get<std::string>();
  r.update = std::move(u);
  return r;
}

}  // namespace tavo::updater
