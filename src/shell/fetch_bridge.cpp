#include "shell/fetch_bridge.h"

#include "core/utf8_text.h"
#include "shell/url_scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavo {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool is_token(const std::string& s) {
  if (s.empty()) return false;
  static const std::string extra = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string::npos;
  });
}

bool is_header_value(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Scheme, host and port of a URL, to tell when a redirect leaves the origin.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  std::string out;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* p = nullptr;
      if (curl_url_get(u, part, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p) {
        out += lower(p);
        curl_free(p);
      }
      out += '|';
    }
  }
  curl_url_cleanup(u);
  return out;
}

struct Sink {
  std::string body;
  bool tooLarge = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > kFetchMaxBodyBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    sink->headers.clear();  // a new response (after 1xx): only the final one counts
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return n;
  std::string name = lower(line.substr(0, colon));
  std::string value(trim_ascii(std::string_view(line).substr(colon + 1)));
  auto it = std::find_if(sink->headers.begin(), sink->headers.end(), [&](const auto& h) { return h.first == name; });
  if (it == sink->headers.end()) {
    sink->headers.emplace_back(std::move(name), std::move(value));
  } else {
    it->second += ", " + value;
  }
  return n;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// One HTTP exchange (one hop) on a multi handle, so that a cancel can wake it at once.
class FetchTransfer {
 public:
  static CURLcode run(CURL* easy, FetchCancel* cancel, std::optional<Clock::time_point> deadline, bool* timedOut) {
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, easy);
    if (cancel) {
      std::lock_guard lock(cancel->mutex_);
      cancel->multi_ = multi;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
      if (cancel && cancel->cancelled()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (deadline && Clock::now() >= *deadline) {
        *timedOut = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      int still = 0;
      if (curl_multi_perform(multi, &still) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished || still == 0) break;
      int waitMs = 1000;
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
      }
      curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    if (cancel) {
      std::lock_guard lock(cancel->mutex_);
      cancel->multi_ = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
  }
};

void FetchCancel::cancel() {
  flag_.store(true);
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

FetchResponse perform_fetch(const FetchRequest& request, FetchCancel* cancel) {
  global_init();
  std::string method = request.method.empty() ? "GET" : request.method;
  if (!is_token(method)) throw FetchError("invalid method: " + sanitize_utf8(method));
  {
    const std::string upper = [&] {
      std::string s = method;
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return s;
    }();
    for (const char* known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
      if (upper == known) method = upper;
    }
    if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK") throw FetchError("method not allowed: " + method);
  }
  if (request.body && (method == "GET" || method == "HEAD"))
    throw FetchError("a " + method + " request cannot have a body");

  std::vector<std::pair<std::string, std::string>> headers;
  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) throw FetchError("invalid header name");
    if (!is_header_value(value)) throw FetchError("invalid header value");
    if (lower(name) == "content-type") hasContentType = true;
    headers.emplace_back(name, value);
  }
  if (request.body && !hasContentType) headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");

  std::optional<Clock::time_point> deadline;
  if (request.timeoutMs > 0) deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);

  std::string url = request.url;
  std::optional<std::string> body = request.body;
  for (int hop = 0;; ++hop) {
    if (!fetch_url_allowed(url)) throw FetchError(fetch_url_refused_text(url));
    if (cancel && cancel->cancelled()) throw FetchError(kFetchCancelledText);

    CURL* easy = curl_easy_init();
    if (!easy) throw FetchError("out of memory");
    struct EasyGuard {
      CURL* e;
      curl_slist* list = nullptr;
      ~EasyGuard() {
        curl_slist_free_all(list);
        curl_easy_cleanup(e);
      }
    } guard{easy};

    Sink sink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      const std::string& b = body ? *body : std::string();
      if (body || method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, b.c_str());
      }
    }
    guard.list = curl_slist_append(guard.list, "Expect:");
    for (const auto& [name, value] : headers) {
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      guard.list = curl_slist_append(guard.list, line.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, guard.list);

    bool timedOut = false;
    const CURLcode rc = FetchTransfer::run(easy, cancel, deadline, &timedOut);
    if (rc != CURLE_OK) {
      if (cancel && cancel->cancelled()) throw FetchError(kFetchCancelledText);
      if (timedOut || rc == CURLE_OPERATION_TIMEDOUT) throw FetchError(kFetchTimedOutText);
      if (sink.tooLarge) throw FetchError("response body too large");
      throw FetchError(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
    if (redirect && location && *location) {
      if (hop >= 20) throw FetchError("too many redirects");
      const std::string next = location;
      // As a browser does: 303 (and 301/302 after a POST) go on as GET without a body.
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [](const auto& h) {
                                       const auto n = lower(h.first);
                                       return n == "content-type" || n == "content-encoding" ||
                                              n == "content-language" || n == "content-location";
                                     }),
                      headers.end());
      }
      // Credentials never follow a redirect to another origin.
      if (origin_of(next) != origin_of(url)) {
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [](const auto& h) { return lower(h.first) == "authorization"; }),
                      headers.end());
      }
      url = next;
      continue;
    }

    FetchResponse response;
    response.status = status;
    response.url = url;
    response.headers = std::move(sink.headers);
    response.body = sanitize_utf8(sink.body);
    return response;
  }
}

FetchBridge& FetchBridge::instance() {
  static FetchBridge* bridge = new FetchBridge();  // never destroyed: workers may still be running
  return *bridge;
}

bool FetchBridge::start(const std::string& key, FetchRequest request, Done done) {
  auto token = std::make_shared<FetchCancel>();
  {
    std::lock_guard lock(mutex_);
    if (!key.empty() && keyed_.count(key)) return false;
    if (!key.empty()) keyed_[key] = token;
    all_.push_back(token);
    ++running_;
    if (closed_) token->cancel();
  }
  std::thread([this, key, token, request = std::move(request), done = std::move(done)]() mutable {
    bool ok = true;
    FetchResponse response;
    std::string error;
    try {
      response = perform_fetch(request, token.get());
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
    }
    {
      std::lock_guard lock(mutex_);
      if (!key.empty()) {
        auto it = keyed_.find(key);
        if (it != keyed_.end() && it->second == token) keyed_.erase(it);
      }
      all_.erase(std::remove(all_.begin(), all_.end(), token), all_.end());
    }
    done(ok, std::move(response), std::move(error));
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }).detach();
  return true;
}

bool FetchBridge::cancel(const std::string& key) {
  std::shared_ptr<FetchCancel> token;
  {
    std::lock_guard lock(mutex_);
    auto it = keyed_.find(key);
    if (it == keyed_.end()) return false;
    token = it->second;
  }
  token->cancel();
  return true;
}

void FetchBridge::shutdown(int waitMs) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  for (auto& t : all_) t->cancel();
  idle_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return running_ == 0; });
  closed_ = false;
}

size_t FetchBridge::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace tavo
