#include "shell/url_scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tavo {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The part as curl holds it, or nothing when it is absent.
bool url_part(CURLU* u, CURLUPart part, std::string* out) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, 0) != CURLUE_OK || !p) return false;
  *out = p;
  curl_free(p);
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool fetch_url_allowed(const std::string& url) {
  // Control characters and spaces never belong in a URL; curl would refuse most of them anyway.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;

  std::string scheme, host, ignored;
  if (!url_part(u.get(), CURLUPART_SCHEME, &scheme) || !url_part(u.get(), CURLUPART_HOST, &host)) return false;
  if (url_part(u.get(), CURLUPART_USER, &ignored) || url_part(u.get(), CURLUPART_PASSWORD, &ignored) ||
      url_part(u.get(), CURLUPART_OPTIONS, &ignored)) {
    return false;
  }
  scheme = lower(scheme);
  host = lower(host);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  if (scheme == "http") return host == "localhost" || host == "127.0.0.1";
  return false;
}

std::string fetch_url_refused_text(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

}  // namespace tavo
