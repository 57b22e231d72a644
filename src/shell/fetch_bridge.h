// The pages' HTTP fetch bridge over libcurl. A request carries a method, headers, a body text and an
// optional time-out; the answer is the status, the final URL, the response headers (names in lower
// case, repeated headers joined by ", ") and the body as text. The URL scope (url_scope.h) is
// checked before anything is sent and again for every redirect hop, which the bridge follows
// itself (at most 20). Requests run on worker threads and can be cancelled by their key at any time.
// Nothing of a request (URL, headers, body) is ever logged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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

class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  int64_t timeoutMs = 0;  // the whole exchange, redirects and body included; 0 for none
};

struct FetchResponse {
  long status = 0;
  std::string url;  // after redirects
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline constexpr const char* kFetchCancelledText = "request cancelled";
inline constexpr const char* kFetchTimedOutText = "request timed out";
inline constexpr size_t kFetchMaxBodyBytes = 64u * 1024u * 1024u;

// A cancellation flag that also wakes a transfer waiting on the network.
class FetchCancel {
 public:
  void cancel();
  bool cancelled() const { return flag_.load(); }

 private:
  friend class FetchTransfer;
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  void* multi_ = nullptr;  // the CURLM* of the running transfer, when any
};

// Runs one request on the calling thread. Throws FetchError with the refusal text, the
// cancellation or time-out text, or curl's description of a network failure.
FetchResponse perform_fetch(const FetchRequest& request, FetchCancel* cancel = nullptr);

// Runs requests on worker threads, one thread each, keyed so that a page can cancel its own.
class FetchBridge {
 public:
  using Done = std::function<void(bool ok, FetchResponse response, std::string error)>;

  // The bridge lives as long as the process (worker threads may outlast any caller).
  static FetchBridge& instance();

  // Starts a request; `done` runs once on the worker thread. An empty key makes the request
  // impossible to cancel. False (and `done` not called) when the key is already running.
  bool start(const std::string& key, FetchRequest request, Done done);
  // Cancels a running request; false when no request has the key.
  bool cancel(const std::string& key);
  // Cancels everything and waits (up to the time given) for the workers to finish; requests
  // started meanwhile are cancelled too.
  void shutdown(int waitMs = 2000);
  size_t running() const;

 private:
  FetchBridge() = default;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<FetchCancel>> keyed_;
  std::vector<std::shared_ptr<FetchCancel>> all_;
  size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace tavo
