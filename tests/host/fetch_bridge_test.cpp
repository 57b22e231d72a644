#include "shell/fetch_bridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tavo::FetchError;
using tavo::FetchRequest;
using tavo::perform_fetch;

namespace {

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system), one thread per connection,
// one request per connection.
class TinyServer {
 public:
  TinyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TinyServer() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void acceptLoop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::lock_guard lock(m_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string req;
    char buf[4096];
    size_t headerEnd = std::string::npos;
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
      if (p != std::string::npos) contentLength = std::stoul(head.substr(p + 15));
    }
    while (body.size() < contentLength) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, n);
    }
    const std::string method = head.substr(0, head.find(' '));
    const std::string path = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);

    std::string status = "200 OK", extra, out;
    if (path == "/hello") {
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
      extra = "Location: http://localhost:" + std::to_string(port_) + "/echo\r\n";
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
    std::string resp = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(out.size()) +
                       "\r\nConnection: close\r\n" + extra + "\r\n" + out;
    ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::atomic<int> connections_{0};
};

std::string header(const tavo::FetchResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

std::string fetch_error(const FetchRequest& req) {
  try {
    perform_fetch(req);
  } catch (const FetchError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(FetchBridge, GetGivesStatusHeadersAndBody) {
  TinyServer s;
  auto r = perform_fetch({.url = s.base() + "/hello"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi");
  EXPECT_EQ(header(r, "x-test"), "one, two");
  r = perform_fetch({.url = s.base() + "/missing"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "nothing here");
}

TEST(FetchBridge, PostSendsMethodHeadersAndBody) {
  TinyServer s;
  FetchRequest req{.url = s.base() + "/echo", .method = "post",
                   .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}},
                   .body = std::string(R"({"a":1})")};
  auto r = perform_fetch(req);
  EXPECT_EQ(r.body.substr(0, 5), "POST\n");
  EXPECT_NE(r.body.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(r.body.find("Authorization: Bearer k"), std::string::npos);
  EXPECT_EQ(r.body.substr(r.body.size() - 7), R"({"a":1})");
  // A body without a content type goes out as text, as a browser's fetch sends it.
  r = perform_fetch({.url = s.base() + "/echo", .method = "PUT", .body = std::string("x")});
  EXPECT_EQ(r.body.substr(0, 4), "PUT\n");
  EXPECT_NE(r.body.find("Content-Type: text/plain;charset=UTF-8"), std::string::npos);
}

TEST(FetchBridge, RefusedUrlOpensNoConnection) {
  TinyServer s;
  // Plain http to a host that is not loopback is refused before anything is sent.
  EXPECT_EQ(fetch_error({.url = "http://10.255.255.1:" + std::to_string(s.port()) + "/x"}),
            "url not allowed on the configured scope: http://10.255.255.1:" + std::to_string(s.port()) + "/x");
  EXPECT_EQ(fetch_error({.url = "http://localhost@127.0.0.2:" + std::to_string(s.port()) + "/"}),
            "url not allowed on the configured scope: http://localhost@127.0.0.2:" + std::to_string(s.port()) + "/");
  EXPECT_EQ(s.connections(), 0);
}

TEST(FetchBridge, RedirectHopsAreCheckedAgainstTheScope) {
  TinyServer s;
  EXPECT_EQ(fetch_error({.url = s.base() + "/redirect-out"}),
            "url not allowed on the configured scope: http://example.com/");
  auto r = perform_fetch({.url = s.base() + "/redirect-in"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi");
  EXPECT_EQ(r.url, s.base() + "/hello");
  EXPECT_EQ(fetch_error({.url = s.base() + "/loop"}), "too many redirects");
}

TEST(FetchBridge, RedirectMethodAndCredentialRules) {
  TinyServer s;
  // 303 continues as GET without the body.
  auto r = perform_fetch({.url = s.base() + "/see-other", .method = "POST", .body = std::string("payload")});
  EXPECT_EQ(r.body.substr(0, 4), "GET\n");
  EXPECT_EQ(r.body.find("payload"), std::string::npos);
  // 307 keeps method and body; same origin keeps the Authorization header.
  r = perform_fetch({.url = s.base() + "/keep-method", .method = "POST", .headers = {{"Authorization", "Bearer k"}},
                     .body = std::string("payload")});
  EXPECT_EQ(r.body.substr(0, 5), "POST\n");
  EXPECT_NE(r.body.find("payload"), std::string::npos);
  EXPECT_NE(r.body.find("Authorization: Bearer k"), std::string::npos);
  // A hop to another origin (localhost instead of 127.0.0.1) drops it.
  r = perform_fetch({.url = s.base() + "/cross", .method = "POST", .headers = {{"Authorization", "Bearer k"}},
                     .body = std::string("payload")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("Authorization"), std::string::npos);
  EXPECT_NE(r.body.find("payload"), std::string::npos);
}

TEST(FetchBridge, TimeoutCoversTheWholeExchange) {
  TinyServer s;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_error({.url = s.base() + "/slow", .timeoutMs = 300}), "request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(FetchBridge, CancelByKeyEndsTheRequestAtOnce) {
  TinyServer s;
  auto& bridge = tavo::FetchBridge::instance();
  std::promise<std::pair<bool, std::string>> result;
  ASSERT_TRUE(bridge.start("main\n1", {.url = s.base() + "/slow"}, [&](bool ok, tavo::FetchResponse, std::string err) {
    result.set_value({ok, err});
  }));
  // The same key cannot run twice at once.
  EXPECT_FALSE(bridge.start("main\n1", {.url = s.base() + "/hello"}, [](bool, tavo::FetchResponse, std::string) {}));
  while (s.connections() == 0) std::this_thread::sleep_for(5ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(bridge.cancel("main\n1"));
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  auto [ok, err] = f.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "request cancelled");
  EXPECT_FALSE(bridge.cancel("main\n1"));  // finished requests are forgotten
}

TEST(FetchBridge, BadRequestsAreRefused) {
  TinyServer s;
  EXPECT_EQ(fetch_error({.url = s.base() + "/echo", .method = "GET", .body = std::string("x")}),
            "a GET request cannot have a body");
  EXPECT_EQ(fetch_error({.url = s.base() + "/echo", .method = "PO ST"}), "invalid method: PO ST");
  EXPECT_EQ(fetch_error({.url = s.base() + "/echo", .headers = {{"X-A", "1\r\nX-Injected: 1"}}}),
            "invalid header value");
  EXPECT_EQ(fetch_error({.url = s.base() + "/echo", .headers = {{"X A", "1"}}}), "invalid header name");
  EXPECT_EQ(s.connections(), 0);
  // A closed port is a network failure with curl's description, not a crash or a hang.
  std::string err;
  {
    // Find a port with nothing listening: bind and close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    err = fetch_error({.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/"});
  }
  EXPECT_NE(err, "<no error>");
  EXPECT_FALSE(err.empty());
}

}  // namespace
