// An HTTP/1.1 server for tests on 127.0.0.1 (port chosen by the system) whose answers the test
// scripts per path: the raw bytes to send, and whether to keep the connection open afterwards
// (a stalled head or body) until the server stops. One thread per connection, one request each;
// every request's path and head are recorded.
#pragma once

#include "loopback_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavo::testing {

struct ScriptedReply {
  std::string raw;        // sent as it is (status line, headers, body)
  bool holdOpen = false;  // then say nothing more until the server stops
  size_t repeatBody = 0;  // then send this many more bytes of 'z' (a long body)
};

// "HTTP/1.1 {status}" with the headers, a Content-Length and the body.
inline ScriptedReply http_reply(const std::string& status, const std::string& body,
                                const std::vector<std::string>& headers = {}) {
  std::string raw = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n";
  for (const auto& h : headers) raw += h + "\r\n";
  return {raw + "\r\n" + body};
}

struct SeenRequest {
  std::string path;
  std::string head;  // request line and headers
};

class ScriptedServer {
 public:
  using Script = std::function<ScriptedReply(const std::string& path)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {}
  ~ScriptedServer() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    listener_.stop();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return static_cast<uint16_t>(listener_.port()); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      req.append(buf, static_cast<size_t>(n));
    }
    const std::string head = req.substr(0, req.find("\r\n\r\n"));
    const size_t sp1 = head.find(' ');
    const std::string path = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
    {
      std::lock_guard lock(m_);
      seen_.push_back({path, head});
    }
    const ScriptedReply reply = script_(path);
    sendAll(c, reply.raw);
    const std::string block(16384, 'z');
    for (size_t left = reply.repeatBody; left > 0;) {
      const size_t n = std::min(left, block.size());
      if (!sendAll(c, block.substr(0, n))) break;
      left -= n;
    }
    if (reply.holdOpen) {
      std::unique_lock lock(m_);
      cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
    }
    ::close(c);
  }
  static bool sendAll(int c, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(c, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  Script script_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
  LoopbackListener listener_{[this](int c) { serve(c); }};  // last: started once the rest exists
};

}  // namespace tavo::testing
