/*
 * Fetches the update feed into memory and the package into a file with blocking libcurl transfers.
 * Both set up their handle through common_options, and curl hands the body piece by piece to a
 * write callback that enforces the size limit. A callback ends the transfer by returning fewer
 * bytes than it was given, after leaving the reason in the struct it shares with its caller, which
 * reads it once curl returns. The package's callback also writes to disk and reports progress.
 */
#include "shell/update_http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>

namespace tavo::updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxFeedBytes = 1ull << 20;                      // 1 MiB of JSON is plenty
constexpr uint64_t kMaxPackageBytes = 512ull << 20;                 // no program of ours comes near this
constexpr uint64_t kProgressBytes = 256ull << 10;                   // progress events are merged up to this size
constexpr auto kProgressInterval = std::chrono::milliseconds(100);  // ... or this long

void ensure_curl() {
  // A static local is initialised once even when threads race here, so curl's global set-up is
  // done before these transfers make a handle.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ok;
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

void common_options(CURL* h, const std::string& url, const TransferOptions& s, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals, which would reach the whole program, for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
  const std::string agent = "tavo-doroz/" + s.version;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());  // copied by curl
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // curl_error takes an empty buffer to mean that curl left no message, and falls back to the
  // general text for the code.
  errbuf[0] = '\0';
}

std::string curl_error(CURLcode rc, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

struct FeedFetch {
  std::string body;
  bool tooLarge = false;
};

size_t feed_write(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<FeedFetch*>(user);
  size_t len = size * n;
  // A body of exactly 1048576 bytes still fits; one byte more ends the transfer.
  if (f->body.size() + len > kMaxFeedBytes) {
    f->tooLarge = true;
    return 0;
  }
  f->body.append(data, len);
  return len;
}

struct Download {
  platform::NewFile* file = nullptr;
  CURL* h = nullptr;
  const ProgressSink* sink = nullptr;
  bool started = false;
  long status = 0;
  uint64_t total = 0;
  uint64_t pending = 0;
  Clock::time_point lastFlush;
  std::string error;

  void start() {
    if (started) return;
    started = true;
    curl_off_t len = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    nlohmann::json data = nlohmann::json::object();
    // A negative length means that the server did not state one, and contentLength is left out.
    if (len >= 0) data["contentLength"] = static_cast<uint64_t>(len);
    (*sink)({"Started", data});
    lastFlush = Clock::now();
  }
  void flush() {
    if (pending == 0) return;
    (*sink)({"Progress", {{"chunkLength", pending}}});
    pending = 0;
    lastFlush = Clock::now();
  }
};

size_t download_write(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  size_t len = size * n;
  // The status is known by the time the first body bytes arrive. Refusing here keeps "Started"
  // from being reported for an error page or for a package whose stated length is already too
  // large.
  if (!d->started) {
    curl_easy_getinfo(d->h, CURLINFO_RESPONSE_CODE, &d->status);
    if (d->status != 200) return 0;  // no error page goes to disk
    curl_off_t expected = -1;
    curl_easy_getinfo(d->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0 && static_cast<uint64_t>(expected) > kMaxPackageBytes) {
      d->error = "paket update terlalu besar";
      return 0;
    }
    d->start();
  }
  // The stated length may be missing, so the bytes that really arrive are counted too.
  if (d->total + len > kMaxPackageBytes) {
    d->error = "paket update terlalu besar";
    return 0;
  }
  std::string error;
  if (!d->file->write(data, len, error)) {
    d->error = "gagal menulis paket update: " + error;
    return 0;
  }
  d->total += len;
  d->pending += len;
  // With pieces of 16 KiB arriving quickly, the sixteenth brings pending to 262144 and sends one
  // event; on a slow line the 100 ms decide.
  if (d->pending >= kProgressBytes || Clock::now() - d->lastFlush >= kProgressInterval) d->flush();
  return len;
}

}  // namespace

bool fetch_feed(const std::string& url, const TransferOptions& s, std::string& body, std::string& error) {
  ensure_curl();
  CurlHandle c;
  if (!c.h) {
    error = "libcurl tidak bisa dimulai";
    return false;
  }
  char errbuf[CURL_ERROR_SIZE];
  common_options(c.h, url, s, errbuf);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT, 30L);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, headers);
  FeedFetch f;
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, feed_write);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &f);
  CURLcode rc = curl_easy_perform(c.h);
  // curl uses the list without copying it, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  // Asked before rc, which would say only that writing failed.
  if (f.tooLarge) {
    error = "feed update terlalu besar";
    return false;
  }
  if (rc != CURLE_OK) {
    error = curl_error(rc, errbuf);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  // curl counts an answer such as 404 as a completed transfer, so the status needs a test of its
  // own.
  if (status != 200) {
    error = "server menjawab HTTP " + std::to_string(status);
    return false;
  }
  body = std::move(f.body);
  return true;
}

std::string download_package(const std::string& url, const TransferOptions& options, platform::NewFile& file,
                             const ProgressSink& progress) {
  ensure_curl();
  CurlHandle c;
  if (!c.h) {
    file.close();
    return "libcurl tidak bisa dimulai";
  }
  char errbuf[CURL_ERROR_SIZE];
  common_options(c.h, url, options, errbuf);
  // A stalled transfer ends; a slow but moving one may take as long as it needs.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 60L);
  Download d;
  d.file = &file;
  d.h = c.h;
  d.sink = &progress;
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, download_write);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(c.h);
  // An empty body never calls download_write, so the status has not been read yet.
  if (rc == CURLE_OK && d.status == 0) curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &d.status);

  std::string error;
  // The order matters: a refusal in the callback also makes rc a write error, so the callback's
  // own text and the HTTP status are asked first.
  if (!d.error.empty()) {
    error = d.error;
  } else if (d.status != 0 && d.status != 200) {
    error = "server menjawab HTTP " + std::to_string(d.status);
  } else if (rc != CURLE_OK) {
    error = curl_error(rc, errbuf);
  }
  if (!error.empty()) {
    file.close();
    return error;
  }
  if (std::string written; !file.finish(written)) return "gagal menulis paket update: " + written;

  d.start();  // an empty body still has a beginning
  // Sends what the size and time limits held back, so that the chunk lengths add up to the bytes
  // written.
  d.flush();
  progress({"Finished", nlohmann::json::object()});
  return {};
}

}  // namespace tavo::updater
