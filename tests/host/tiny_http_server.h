// A small HTTP/1.1 server for tests on 127.0.0.1 (port chosen by the system), one thread per
// connection, one request per connection. Paths: /hello, /echo (method, request head and body),
// redirects (/redirect-out to http://example.com/, /redirect-in, /see-other, /keep-method, /cross to
// the same server as "localhost", /loop), /slow (answers after 5 s or at shutdown), /missing (404).
// Any path ending in /sendDocument answers {"ok":true}, or 401 under /status401/, or nothing until
// shutdown under /stall/. Every request is recorded (method, path, head, body).
#pragma once

#include "loopback_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavo::test {

using namespace std::chrono_literals;

// Accepts loopback connections through its listener and answers each one in serve, which reads one
// request, records it, picks a canned answer by path and closes the socket. Connection threads
// share the request list and the stop flag under one mutex, while the open-connection counts are
// atomics. Answers that are held back sleep on the condition variable, so shutdown sets the flag
// and wakes them before it stops the listener. A test builds its URLs from base() and reads
// requests() or mostOpen() afterwards.
class TinyServer {
 public:
  ~TinyServer() {
    {
      // The flag changes under the mutex, so a handler between testing it and going to sleep
      // cannot miss the wake-up that follows.
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    listener_.stop();
  }
  struct Recorded {
    std::string method, path, head, body;
  };

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
  int port() const { return listener_.port(); }
  int connections() const { return listener_.accepted(); }
  // The most connections open at one time.
  int mostOpen() const { return mostOpen_.load(); }
  std::vector<Recorded> requests() {
    // The list is copied under the lock, so a test can walk the result while other connections
    // still append.
    std::lock_guard lock(m_);
    return recorded_;
  }

 private:
  void serve(int c) {
    const int open = ++open_;
    // Raises the peak without a lock. With open 3 and seen 2 it stores 3; if another thread stored
    // 4 first, the failed exchange reloads seen as 4 and the loop ends.
    for (int seen = mostOpen_.load(); open > seen && !mostOpen_.compare_exchange_weak(seen, open);) {
    }
    // Its destructor lowers the count on both ways out of serve, the early return included.
    struct Closed {
      std::atomic<int>& open;
      ~Closed() { --open; }
    } closed{open_};
    std::string req;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    // A request may arrive in pieces, so reading goes on until the blank line that ends the head.
    // Bytes received past it are the start of the body.
    while ((headerEnd = req.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(c);
        return;
      }
      req.append(buf, n);
    }
    std::string head = req.substr(0, headerEnd);
    std::string body = req.substr(headerEnd + 4);
    size_t contentLength = 0;
    {
      std::string lowerHead = head;
      for (auto& ch : lowerHead) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      auto p = lowerHead.find("content-length:");
      // Lowering the case keeps every position, so p also fits the original head; 15 is the length
      // of "content-length:". stoul skips the space and stops at the line end.
      if (p != std::string::npos) contentLength = std::stoul(head.substr(p + 15));
    }
    while (body.size() < contentLength) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, n);
    }
    const std::string method = head.substr(0, head.find(' '));
    // For "GET /hello HTTP/1.1" the method has 3 characters and the second space is at 10, so the
    // path is 10 - 3 - 1 = 6 characters from position 4.
    const std::string path = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    {
      std::lock_guard lock(m_);
      // Recorded before answering, so a client that has its response, or is still held under
      // /stall/, already finds its request in the list.
      recorded_.push_back({method, path, head, body});
    }
    auto endsWith = [&path](std::string_view tail) {
      return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
    };

    // A path that matches no branch keeps these defaults: 200 with an empty body.
    std::string status = "200 OK", extra, out;
    if (endsWith("/sendDocument")) {
      if (path.rfind("/status401/", 0) == 0) {
        status = "401 Unauthorized";
        out = R"({"ok":false,"error_code":401,"description":"Unauthorized"})";
      } else if (path.rfind("/stall/", 0) == 0) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return stopping_; });
      } else {
        out = R"({"ok":true,"result":{"message_id":1}})";
      }
    } else if (path == "/hello") {
      extra = "X-Test: one\r\nX-Test: two\r\n";
      out = "hi";
    } else if (path == "/echo") {
      out = method + "\n" + head + "\n\n" + body;
    } else if (path == "/redirect-out") {
      status = "302 Found";
      extra = "Location: http://example.com/\r\n";
    } else if (path == "/redirect-in") {
      status = "302 Found";
      extra = "Location: /hello\r\n";
    } else if (path == "/see-other") {
      status = "303 See Other";
      extra = "Location: /echo\r\n";
    } else if (path == "/keep-method") {
      status = "307 Temporary Redirect";
      extra = "Location: /echo\r\n";
    } else if (path == "/cross") {
      status = "307 Temporary Redirect";
      // Same port but another host name, so a client that compares hosts sees a redirect to a
      // different one.
      extra = "Location: http://localhost:" + std::to_string(port()) + "/echo\r\n";
    } else if (path == "/loop") {
      status = "302 Found";
      extra = "Location: /loop\r\n";
    } else if (path == "/slow") {
      std::unique_lock lock(m_);
      cv_.wait_for(lock, 5s, [this] { return stopping_; });
      out = "late";
    } else if (path == "/missing") {
      status = "404 Not Found";
      out = "nothing here";
    }
    // Each line in extra brings its own line break, so the "\r\n" after it is the blank line that
    // ends the head.
    std::string resp = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(out.size()) +
                       "\r\nConnection: close\r\n" + extra + "\r\n" + out;
    ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Recorded> recorded_;
  std::atomic<int> open_{0};
  std::atomic<int> mostOpen_{0};
  tavo::testing::LoopbackListener listener_{[this](int c) { serve(c); }};  // last: started once the rest exists
};

}  // namespace tavo::test
