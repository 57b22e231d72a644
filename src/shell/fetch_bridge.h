// The pages' HTTP fetch bridge over libcurl. A request carries a method, headers, a body text and an
// optional time-out; the answer is the status, the final URL, the response headers (names in lower
// case, repeated headers joined by ", ") and the body as text. The URL scope (url_scope.h) is
// checked before anything is sent and again for every redirect hop, which the bridge follows
// itself (at most 20). Nothing of a request (URL, headers, body) is ever logged.
//
// As a browser's fetch, a request may not set the headers that belong to the connection or to the
// browser (Host, Content-Length, Transfer-Encoding, Cookie, Origin, Proxy-* and Sec-*, ...), nor
// carry control bytes in a header value; a redirect to another origin drops Authorization.
//
// All transfers run on one thread over curl's multi interface. At most kFetchMaxPerWindow of one
// window's requests and kFetchMaxInFlight in all are on the network at once; the others wait in
// order, their time limit already running, and can be cancelled while they wait.
#pragma once

#include "core/secret_text.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavo {

// A refused or failed request. Its text may name the URL, so any bot token in it is hidden.
class FetchError : public std::runtime_error {
 public:
  explicit FetchError(const std::string& what) : std::runtime_error(hide_bot_tokens(what)) {}
};

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  int64_t timeoutMs = 0;  // the whole exchange, waiting, redirects and body included; 0 for none
};

struct FetchResponse {
  long status = 0;
  std::string url;  // after redirects
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline constexpr const char* kFetchCancelledText = "request cancelled";
inline constexpr const char* kFetchTimedOutText = "request timed out";
inline constexpr const char* kFetchTooManyText = "too many requests waiting: let some of them finish first";
inline constexpr size_t kFetchMaxBodyBytes = 64u * 1024u * 1024u;
inline constexpr size_t kFetchMaxPerWindow = 6;
inline constexpr size_t kFetchMaxInFlight = 16;
inline constexpr size_t kFetchMaxWaitingPerWindow = 1000;

// Runs requests, keyed so that a page can cancel its own: a key is the window's label, "\n" and
// the page's request id. The window part decides whose share of the transfers a request takes.
class FetchBridge {
 public:
  using Done = std::function<void(bool ok, FetchResponse response, std::string error)>;

  // The bridge lives as long as the process (its thread may outlast any caller).
  static FetchBridge& instance();

  // Starts a request; `done` runs once, on the bridge's thread (or on the caller's for a request
  // refused before it starts: a bad method or header, too many waiting). An empty key makes the
  // request impossible to cancel. False (and `done` not called) when the key is already running.
  bool start(const std::string& key, FetchRequest request, Done done);
  // Cancels a running or waiting request; false when no request has the key.
  bool cancel(const std::string& key);
  // Cancels everything and waits (up to the time given) for the requests to finish; requests
  // started meanwhile are cancelled too.
  void shutdown(int waitMs = 2000);
  // Requests not finished yet, and of those the ones on the network now.
  size_t running() const;
  size_t inFlight() const;

 private:
  struct Transfer;
  FetchBridge() = default;
  void ensureThread();
  void loop();
  void admit(std::vector<std::shared_ptr<Transfer>>& started);
  void beginHop(const std::shared_ptr<Transfer>& t);
  void hopDone(const std::shared_ptr<Transfer>& t, int result);
  void finish(const std::shared_ptr<Transfer>& t, bool ok, FetchResponse response, std::string error);
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Transfer>> waiting_;
  std::vector<std::shared_ptr<Transfer>> active_;
  std::map<std::string, std::shared_ptr<Transfer>> keyed_;
  std::map<std::string, size_t> perWindow_;  // active transfers by window
  size_t running_ = 0;
  bool closed_ = false;
  void* multi_ = nullptr;  // the CURLM* of the bridge's thread
};

// Runs one request through the bridge and waits for it. Throws FetchError with the refusal text,
// the time-out text, or curl's description of a network failure.
FetchResponse perform_fetch(const FetchRequest& request);

}  // namespace tavo
