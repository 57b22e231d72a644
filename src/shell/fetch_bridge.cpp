/*
 * Runs page requests on one background thread that drives a curl multi handle. start checks a
 * request and queues it; loop ends cancelled and expired ones, admits others within the limits and
 * hands completed hops to hopDone, which either starts the next hop or calls finish. Callers on
 * other threads touch the queues, the key map and the counters under mutex_, set marks and wake
 * the loop; the curl handles of a transfer belong to the loop's thread. finish is the common end
 * of every queued request, and callbacks run with the mutex released.
 */
#include "shell/fetch_bridge.h"

#include "core/utf8_text.h"
#include "shell/url_scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string_view>
#include <thread>

namespace tavo {
namespace {

void global_init() {
  // Several threads may get here at once; call_once makes the later ones wait until curl is set
  // up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Used for methods and header names, so a space, a colon or a line break can't get into either. An
// empty string is no token.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  static const std::string extra = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string::npos;
  });
}

// A header value holds no control byte but the tab (a browser refuses NUL, CR and LF; the others
// are no more welcome on the wire).
bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    // As an unsigned value, a UTF-8 byte from 0x80 up passes; as a negative char it would count as
    // below 0x20.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string_view trim_http_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The request headers a browser's fetch never lets a page set: they belong to the connection, the
// browser or its proxy. `name` in lower case.
bool forbidden_request_header(const std::string& name, std::string_view value) {
  static const std::set<std::string, std::less<>> kNames = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive", "origin",
      "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via"};
  // rfind with position 0 is a test for the prefix alone, as it looks at no later position.
  if (kNames.count(name) || name.rfind("proxy-", 0) == 0 || name.rfind("sec-", 0) == 0) return true;
  if (name == "x-http-method" || name == "x-http-method-override" || name == "x-method-override") {
    // Naming a method that is not allowed smuggles it past the method check.
    size_t start = 0;
    while (start <= value.size()) {
      // The clamp turns "no comma" into the end of the value. For "GET, trace" the pieces are 0 to
      // 3 and 4 to 10, the second becomes "TRACE" and the header is refused; otherwise start would
      // become 11 and end the loop.
      const size_t comma = std::min(value.find(',', start), value.size());
      std::string method(trim_http_space(value.substr(start, comma - start)));
      std::transform(method.begin(), method.end(), method.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (method == "CONNECT" || method == "TRACE" || method == "TRACK") return true;
      start = comma + 1;
    }
  }
  return false;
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

// What curl's callbacks collect for one hop. beginHop replaces it, so nothing of a redirect's
// answer gets into the next one.
struct Sink {
  std::string body;
  bool tooLarge = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // A body of exactly the limit still passes. Returning 0 for a non-empty block makes curl abort
  // the transfer with a write error, and the flag lets hopDone tell this case from other failures.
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
  // The blank line that ends the headers has no colon and is passed over here. The full length is
  // returned even so, because a smaller count would abort the transfer.
  if (colon == std::string::npos || colon == 0) return n;
  std::string name = lower(line.substr(0, colon));
  std::string value(trim_ascii(std::string_view(line).substr(colon + 1)));
  // A repeated name keeps the place of its first appearance: "a" and then "b" become "a, b".
  auto it = std::find_if(sink->headers.begin(), sink->headers.end(), [&](const auto& h) { return h.first == name; });
  if (it == sink->headers.end()) {
    sink->headers.emplace_back(std::move(name), std::move(value));
  } else {
    it->second += ", " + value;
  }
  return n;
}

using Clock = std::chrono::steady_clock;

// The method, headers and body of a request, checked and brought to the form they are sent in.
// Throws FetchError.
void prepare(FetchRequest& r) {
  std::string method = r.method.empty() ? "GET" : r.method;
  if (!is_token(method)) throw FetchError("invalid method: " + sanitize_utf8(method));
  std::string upper = method;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Only these six change case: "post" is sent as "POST", while "patch" stays as it was written.
  // The body check below and the tests in beginHop and hopDone compare exact upper-case names and
  // rely on this.
  for (const char* known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (upper == known) method = upper;
  }
  // Tests the upper-case copy, because "trace" is not among the names normalised above.
  if (upper == "CONNECT" || upper == "TRACE" || upper == "TRACK") throw FetchError("method not allowed: " + method);
  if (r.body && (method == "GET" || method == "HEAD")) throw FetchError("a " + method + " request cannot have a body");
  r.method = method;

  std::vector<std::pair<std::string, std::string>> headers;
  bool hasContentType = false;
  for (const auto& [name, raw] : r.headers) {
    if (!is_token(name)) throw FetchError("invalid header name");
    // Trimmed before the checks, so the value that is tested is the value that is sent. The name
    // keeps the caller's case; the lower-case copy serves the comparisons.
    const std::string_view value = trim_http_space(raw);
    if (!is_header_value(value)) throw FetchError("invalid header value");
    const std::string lowerName = lower(name);
    if (forbidden_request_header(lowerName, value)) throw FetchError("header not allowed: " + name);
    if (lowerName == "content-type") hasContentType = true;
    headers.emplace_back(name, std::string(value));
  }
  if (r.body && !hasContentType) headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
  r.headers = std::move(headers);
}

// Header names match in any case, but the names to drop have to be given in lower case.
void drop_headers(std::vector<std::pair<std::string, std::string>>& headers, std::initializer_list<const char*> names) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) {
                                 const std::string n = lower(h.first);
                                 return std::any_of(names.begin(), names.end(), [&](const char* d) { return n == d; });
                               }),
                headers.end());
}

// The window part of a request key ("main\n42" -> "main").
std::string window_of(const std::string& key) { return key.substr(0, key.find('\n')); }

}  // namespace

// One request from start to finish, across all its redirect hops. Shared pointers in the queue or
// the active list and in the key map keep it alive, while curl holds its bare address as private
// data.
struct FetchBridge::Transfer {
  std::string key;
  std::string window;
  FetchRequest request;  // the current hop's URL, method, headers and body
  // Set once in start and not renewed for a hop, so redirects use up the same allowance.
  std::optional<Clock::time_point> deadline;
  Done done;
  int hop = 0;
  // Under the bridge's mutex.
  bool cancelled = false;
  bool active = false;
  // The current hop (the bridge's thread only).
  CURL* easy = nullptr;
  // curl does not copy the header list or the error buffer, so both have to stay in place until
  // the easy handle is done with them.
  curl_slist* list = nullptr;
  Sink sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

FetchBridge& FetchBridge::instance() {
  static FetchBridge* bridge = new FetchBridge();  // never destroyed: its thread runs to the end
  return *bridge;
}

void FetchBridge::ensureThread() {
  // Under mutex_.
  if (multi_) return;
  // The order matters: curl is set up before its first handle, and multi_ is stored before the
  // thread starts, since loop reads it on entry. A non-null multi_ also marks that the thread
  // exists.
  global_init();
  multi_ = curl_multi_init();
  std::thread([this] { loop(); }).detach();
}

// This curl call may be made from any thread. If the loop is not polling yet, its next poll
// returns at once, so a wake-up is not lost.
void FetchBridge::wake() { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }

// There are three outcomes: a bad or surplus request gets its callback right here, a duplicate key
// returns false without one, and the rest are queued for the loop.
bool FetchBridge::start(const std::string& key, FetchRequest request, Done done) {
  try {
    prepare(request);
  } catch (const FetchError& e) {
    done(false, {}, e.what());
    return true;
  }
  auto t = std::make_shared<Transfer>();
  t->key = key;
  t->window = window_of(key);
  if (request.timeoutMs > 0) t->deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(mutex_);
    // The test and the insertion below share one lock, so two calls with the same key can't both
    // get in.
    if (!key.empty() && keyed_.count(key)) return false;
    const auto waiting =
        std::count_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w->window == t->window; });
    if (static_cast<size_t>(waiting) < kFetchMaxWaitingPerWindow) {
      ensureThread();
      if (!key.empty()) keyed_[key] = t;
      // During shutdown a request enters already cancelled, and the loop ends it like any other
      // cancelled one.
      t->cancelled = closed_;
      waiting_.push_back(t);
      ++running_;
      // An empty pointer means the request was accepted. A refused one is still held below, where
      // its callback runs after the lock is released and may call the bridge again.
      t.reset();
    }
  }
  if (t) {
    t->done(false, {}, kFetchTooManyText);
    return true;
  }
  wake();
  return true;
}

bool FetchBridge::cancel(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    auto it = keyed_.find(key);
    if (it == keyed_.end()) return false;
    // Sets the mark and no more. The loop ends the transfer later and runs its callback there, so
    // the callback may still be pending when this returns true.
    it->second->cancelled = true;
  }
  wake();
  return true;
}

// Must not be called from a callback on the bridge's thread: that request stays counted until its
// callback returns, so the wait would last the whole time given.
void FetchBridge::shutdown(int waitMs) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  for (auto& t : waiting_) t->cancelled = true;
  for (auto& t : active_) t->cancelled = true;
  // Without an earlier queued request there is no curl handle to wake.
  if (multi_) wake();
  // The wait releases the mutex, which finish needs to lower the count. If time runs out, the
  // remaining requests stay marked and the loop goes on ending them.
  idle_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return running_ == 0; });
  closed_ = false;
}

size_t FetchBridge::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

size_t FetchBridge::inFlight() const {
  std::lock_guard lock(mutex_);
  return active_.size();
}

void FetchBridge::admit(std::vector<std::shared_ptr<Transfer>>& started) {
  // Under mutex_: the oldest waiting requests first, each window within its share.
  for (auto it = waiting_.begin(); it != waiting_.end() && active_.size() < kFetchMaxInFlight;) {
    auto& t = *it;
    // A request of a full window is stepped over, not waited for: with six of "main" active, its
    // seventh stays queued while a later one of another window goes ahead. Cancelled ones are left
    // for finish to remove.
    if (t->cancelled || perWindow_[t->window] >= kFetchMaxPerWindow) {
      ++it;
      continue;
    }
    t->active = true;
    ++perWindow_[t->window];
    active_.push_back(t);
    started.push_back(t);
    // Erased last, because t refers to this very slot of the queue.
    it = waiting_.erase(it);
  }
}

// Each round settles cancellations and time limits, admits, lets curl work, handles completed hops
// and then sleeps. Freed places are filled in the next round.
void FetchBridge::loop() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    // Collected under the lock and handled after it, since finish takes the same mutex and changes
    // the lists being walked.
    std::vector<std::pair<std::shared_ptr<Transfer>, const char*>> ended;
    std::vector<std::shared_ptr<Transfer>> started;
    std::optional<Clock::time_point> nearest;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      // Requests that end here are marked, so that none of them is admitted below.
      auto check = [&](const std::shared_ptr<Transfer>& t) {
        if (t->cancelled) {
          ended.emplace_back(t, kFetchCancelledText);
        } else if (t->deadline && now >= *t->deadline) {
          t->cancelled = true;
          ended.emplace_back(t, kFetchTimedOutText);
        } else if (t->deadline && (!nearest || *t->deadline < *nearest)) {
          nearest = t->deadline;
        }
      };
      for (const auto& t : active_) check(t);
      for (const auto& t : waiting_) check(t);
      admit(started);
    }
    for (auto& [t, text] : ended) finish(t, false, {}, text);
    for (auto& t : started) beginHop(t);

    int still = 0;
    curl_multi_perform(multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      // Copied out first, because the message is no longer valid once hopDone removes the handle.
      const CURLcode result = msg->data.result;
      std::shared_ptr<Transfer> t;
      {
        std::lock_guard lock(mutex_);
        // Finds the owning pointer for curl's bare one, so that the transfer outlives its removal
        // from the active list in finish.
        for (const auto& a : active_)
          if (a.get() == raw) t = a;
      }
      if (t) hopDone(t, result);
    }

    int waitMs = 1000;
    if (nearest) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*nearest - Clock::now()).count();
      // The cast drops fractions, so 0.6 ms left becomes 0 and the added one prevents a poll
      // without any wait. 249 gives 250, a passed deadline gives 0, and 5000 is cut to 1000.
      waitMs = static_cast<int>(std::clamp<int64_t>(left + 1, 0, 1000));
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
}

void FetchBridge::beginHop(const std::shared_ptr<Transfer>& t) {
  const FetchRequest& r = t->request;
  // Runs for the first URL and again for every redirect target, before a handle exists for it.
  if (!fetch_url_allowed(r.url)) return finish(t, false, {}, fetch_url_refused_text(r.url));
  CURL* easy = curl_easy_init();
  if (!easy) return finish(t, false, {}, "out of memory");
  t->easy = easy;
  t->sink = Sink{};
  t->errbuf[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects come back to hopDone instead, which checks the target and adjusts method and
  // headers.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals, which do not go well with a process of several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t->sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t->sink);
  if (r.method == "HEAD") {
    // Tells curl to expect no body; with just the method name replaced it would wait for one.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // The body options below make curl send a POST, and this replaces the word, as for a PUT with
    // a body. A DELETE without a body needs nothing more.
    if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.body || r.method == "POST") {
      const std::string& b = r.body ? *r.body : std::string();
      // The size has to be set before the copy is made, so that curl copies that many bytes and a
      // NUL inside the body does not cut it short.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, b.c_str());
    }
  }
  // A name with nothing after the colon removes curl's own header, so it does not hold back a
  // large body to wait for a 100 response.
  t->list = curl_slist_append(t->list, "Expect:");
  for (const auto& [name, value] : r.headers) {
    // curl sends an empty header for "X-Flag;", whereas "X-Flag:" would mean leaving it out.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->list = curl_slist_append(t->list, line.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->list);
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
}

void FetchBridge::hopDone(const std::shared_ptr<Transfer>& t, int result) {
  const auto rc = static_cast<CURLcode>(result);
  if (rc != CURLE_OK) {
    // Tested first, as curl itself would report no more than a failed write.
    if (t->sink.tooLarge) return finish(t, false, {}, "response body too large");
    return finish(t, false, {}, t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
  const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
  // A redirect status without a target is handed to the page as an ordinary response.
  if (!redirect || !location || !*location) {
    FetchResponse response;
    response.status = status;
    response.url = t->request.url;
    response.headers = std::move(t->sink.headers);
    response.body = sanitize_utf8(t->sink.body);
    return finish(t, true, std::move(response), {});
  }
  // The count is of redirects already followed, so the twentieth is still taken and the
  // twenty-first ends the request.
  if (t->hop >= 20) return finish(t, false, {}, "too many redirects");
  // A copy, because the string belongs to the easy handle that is cleaned up below.
  const std::string next = location;
  FetchRequest& r = t->request;
  // As a browser does: 303 (and 301/302 after a POST) go on as GET without a body.
  if ((status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST")) {
    r.method = "GET";
    r.body.reset();
    drop_headers(r.headers, {"content-type", "content-encoding", "content-language", "content-location"});
  }
  // Credentials never follow a redirect to another origin.
  if (origin_of(next) != origin_of(r.url)) drop_headers(r.headers, {"authorization"});
  // Replaced after the origin comparison, which needs the old URL. An Authorization header dropped
  // there stays dropped, even if a later hop returns to the first origin.
  r.url = next;
  ++t->hop;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
  curl_easy_cleanup(t->easy);
  curl_slist_free_all(t->list);
  // Cleared so that finish does not free them again if beginHop refuses the next URL. The transfer
  // stays active meanwhile and keeps its share of the limits.
  t->easy = nullptr;
  t->list = nullptr;
  beginHop(t);
}

// Expects to run on the bridge's thread, without the mutex held. It releases curl's objects, takes
// the transfer off the books, runs the callback and lowers the count, in that order.
void FetchBridge::finish(const std::shared_ptr<Transfer>& t, bool ok, FetchResponse response, std::string error) {
  if (t->easy) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  curl_slist_free_all(t->list);
  t->list = nullptr;
  Done done;
  {
    std::lock_guard lock(mutex_);
    if (t->active) {
      active_.erase(std::remove(active_.begin(), active_.end(), t), active_.end());
      // Empty entries are removed, so the map does not grow with every window label ever seen.
      if (--perWindow_[t->window] == 0) perWindow_.erase(t->window);
      t->active = false;
    } else {
      waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), t), waiting_.end());
    }
    if (!t->key.empty()) {
      auto it = keyed_.find(t->key);
      // The key is free again before the callback runs, so the callback may start a new request
      // under it.
      if (it != keyed_.end() && it->second == t) keyed_.erase(it);
    }
    done = std::move(t->done);
  }
  if (done) done(ok, std::move(response), std::move(error));
  {
    std::lock_guard lock(mutex_);
    // Lowered after the callback has returned, so a shutdown that sees zero knows that the
    // callbacks of queued requests are over too.
    --running_;
  }
  idle_.notify_all();
}

FetchResponse perform_fetch(const FetchRequest& request) {
  std::promise<std::pair<FetchResponse, std::optional<std::string>>> result;
  // With an empty key start never reports a duplicate, so the callback is sure to be called. Don't
  // use this on the bridge's thread: it would wait for work that this same thread has to do.
  FetchBridge::instance().start("", request, [&result](bool ok, FetchResponse response, std::string error) {
    result.set_value({std::move(response), ok ? std::nullopt : std::optional<std::string>(std::move(error))});
  });
  auto [response, error] = result.get_future().get();
  if (error) throw FetchError(*error);
  return response;
}

}  // namespace tavo
