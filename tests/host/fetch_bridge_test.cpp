/*
 * Runs the fetch bridge against a small HTTP server on the loopback interface and checks what
 * reaches the server and what comes back. Simple cases call perform_fetch, which blocks and either
 * returns a response or throws; cancelling and queueing go through the shared FetchBridge
 * instance, which answers by callback under a key. Refusals are checked twice over: by the exact
 * error text and by the server's connection count staying at zero. Because the bridge instance is
 * shared by the tests, each one that starts keyed requests waits for their answers before it ends.
 */
#include "shell/fetch_bridge.h"

#include "tiny_http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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
using tavo::test::TinyServer;

namespace {

std::string header(const tavo::FetchResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

// Turns the thrown error into text for comparison. Exceptions of another type pass through and
// fail the test, and a request that succeeds gives "<no error>".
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
  // The echo answer starts with the method on a line of its own, so "post" given in lower case is
  // seen to go out as POST.
  EXPECT_EQ(r.body.substr(0, 5), "POST\n");
  EXPECT_NE(r.body.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(r.body.find("Authorization: Bearer k"), std::string::npos);
  // The JSON text is seven characters long, and the echoed body has to end with exactly those.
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
  // The error names the target of the redirect, not the address first asked for, so the refusal
  // comes from checking the hop itself.
  EXPECT_EQ(fetch_error({.url = s.base() + "/redirect-out"}),
            "url not allowed on the configured scope: http://example.com/");
  auto r = perform_fetch({.url = s.base() + "/redirect-in"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hi");
  // The response carries the address that finally answered, not the one requested.
  EXPECT_EQ(r.url, s.base() + "/hello");
  EXPECT_EQ(fetch_error({.url = s.base() + "/loop"}), "too many redirects");
}

TEST(FetchBridge, RedirectMethodAndCredentialRules) {
  TinyServer s;
  // 303 continues as GET without the body.
  auto r = perform_fetch({.url = s.base() + "/see-other", .method = "POST", .body = std::string("payload")});
  // The method and the body are checked apart: a hop that switched to GET could still carry the
  // old payload along.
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
  // Losing the credentials does not cost the request its body, which still arrives at the other
  // origin.
  EXPECT_NE(r.body.find("payload"), std::string::npos);
}

TEST(FetchBridge, TimeoutCoversTheWholeExchange) {
  TinyServer s;
  const auto t0 = std::chrono::steady_clock::now();
  // The limit is 300 ms; the 3 s bound below leaves room for a busy machine while still catching a
  // request that ignores its limit.
  EXPECT_EQ(fetch_error({.url = s.base() + "/slow", .timeoutMs = 300}), "request timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(FetchBridge, CancelByKeyEndsTheRequestAtOnce) {
  TinyServer s;
  auto& bridge = tavo::FetchBridge::instance();
  std::promise<std::pair<bool, std::string>> result;
  ASSERT_TRUE(bridge.start("main\n1", {.url = s.base() + "/slow"}, [&](bool ok, tavo::FetchResponse, std::string err) {
    // Runs when the request ends, and must run just once, since a second set_value on the promise
    // would throw. The promise is captured by reference and so has to live until the answer is in.
    result.set_value({ok, err});
  }));
  // The same key cannot run twice at once.
  EXPECT_FALSE(bridge.start("main\n1", {.url = s.base() + "/hello"}, [](bool, tavo::FetchResponse, std::string) {}));
  while (s.connections() == 0) std::this_thread::sleep_for(5ms);
  const auto t0 = std::chrono::steady_clock::now();
  // By now the server has seen the connection, so this cancels a transfer on the network and not
  // one still about to start.
  EXPECT_TRUE(bridge.cancel("main\n1"));
  // The future may be taken after the callback has run; the promise keeps the value until then.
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
  // The server saw no connection, so all four requests were turned down before anything was
  // opened.
  EXPECT_EQ(s.connections(), 0);
  // A closed port is a network failure with curl's description, not a crash or a hang.
  std::string err;
  {
    // Find a port with nothing listening: bind and close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, which makes the system choose a free one; getsockname then reads
    // which. Once the socket is closed nothing listens there, so connecting fails.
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

TEST(FetchBridge, HeadersABrowserWouldNotLetAPageSetAreRefused) {
  TinyServer s;
  // Names are given in mixed case, so the comparison has to ignore case, while the error repeats
  // the name as the caller wrote it. The last entry is refused for its value: one of the methods
  // listed in it is not allowed.
  const std::pair<std::string, std::string> refused[] = {
      {"Host", "example.com"},           {"content-length", "0"},         {"Transfer-Encoding", "chunked"},
      {"Cookie", "session=1"},           {"Proxy-Authorization", "x"},    {"Sec-Fetch-Site", "none"},
      {"Origin", "https://example.com"}, {"Connection", "close"},         {"X-HTTP-Method-Override", "GET, trace"},
  };
  for (const auto& [name, value] : refused)
    EXPECT_EQ(fetch_error({.url = s.base() + "/echo", .headers = {{name, value}}}), "header not allowed: " + name);
  for (const char* value : {"a\x01z", "a\x7fz", "a\0z", "a\nz"})
    EXPECT_EQ(fetch_error({.url = s.base() + "/echo", .headers = {{"X-A", std::string(value, 3)}}}), "invalid header value");
  EXPECT_EQ(s.connections(), 0);
  // What a browser sends as it is: other names, a tab inside, surrounding blanks trimmed, an
  // override naming an allowed method.
  auto r = perform_fetch({.url = s.base() + "/echo",
                          .headers = {{"X-A", "  1\t2 "}, {"X-HTTP-Method-Override", "PATCH"}, {"Accept", "text/plain"}}});
  EXPECT_NE(r.body.find("X-A: 1\t2\r\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("X-HTTP-Method-Override: PATCH"), std::string::npos);
}

// Linux keeps the count in a line such as "Threads:" followed by a tab and 12. The label is eight
// characters long and stoi skips the tab. Without such a line the result is -1.
int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(FetchBridge, TransfersInFlightAreBoundedAndOnePageCannotHoldUpAnother) {
  TinyServer s;
  auto& bridge = tavo::FetchBridge::instance();
  std::mutex m;
  std::vector<std::string> errors;
  // Answers may come from the bridge's thread while the test reads the list, so both sides take
  // the mutex.
  auto record = [&](bool ok, tavo::FetchResponse, std::string err) {
    std::lock_guard lock(m);
    errors.push_back(ok ? "<ok>" : err);
  };
  auto answered = [&] {
    std::lock_guard lock(m);
    return errors.size();
  };
  const int threadsBefore = thread_count();
  // A page starts hanging requests by the hundred.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(bridge.start("chat\n" + std::to_string(i), {.url = s.base() + "/slow"}, record));
  while (s.connections() < int(tavo::kFetchMaxPerWindow)) std::this_thread::sleep_for(5ms);
  // Gives surplus transfers time to show themselves. Checked straight after the loop above, the
  // count could match the limit while more connections were still on their way.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.connections(), int(tavo::kFetchMaxPerWindow));
  EXPECT_EQ(bridge.inFlight(), tavo::kFetchMaxPerWindow);
  // One thread carries every transfer (the test server's own thread per connection aside).
  EXPECT_LE(thread_count(), threadsBefore + int(tavo::kFetchMaxPerWindow) + 1);

  // Another page's request goes straight through.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = perform_fetch({.url = s.base() + "/hello"});
  EXPECT_EQ(r.body, "hi");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // A waiting request's time limit runs while it waits; the waiting line has an end.
  std::promise<std::string> late;
  bridge.start("chat\nlate", {.url = s.base() + "/hello", .timeoutMs = 300},
               [&](bool ok, tavo::FetchResponse, std::string err) { late.set_value(ok ? "<ok>" : err); });
  // The window's places are all held by hanging requests, so this one never reaches the network:
  // its 300 ms pass entirely in the waiting line.
  auto lateAnswer = late.get_future();
  ASSERT_EQ(lateAnswer.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(lateAnswer.get(), "request timed out");
  // Numbers 0 to 299 are already in, so this fills the window up to its running and waiting limits
  // together. The timed-out request has left the line and takes no place.
  for (int i = 300; i < int(tavo::kFetchMaxWaitingPerWindow + tavo::kFetchMaxPerWindow); ++i)
    bridge.start("chat\n" + std::to_string(i), {.url = s.base() + "/slow"}, record);
  // Read straight after the start without any waiting, so the refusal has to be reported from
  // within start itself.
  std::string refused;
  bridge.start("chat\nmore", {.url = s.base() + "/hello"}, [&](bool, tavo::FetchResponse, std::string err) { refused = err; });
  EXPECT_EQ(refused, tavo::kFetchTooManyText);

  // Cancelling them ends every one at once, on the network or waiting.
  const size_t started = tavo::kFetchMaxWaitingPerWindow + tavo::kFetchMaxPerWindow;
  for (size_t i = 0; i < started; ++i) bridge.cancel("chat\n" + std::to_string(i));
  // Waits at most 300 times 10 ms, three seconds, for the answers to arrive.
  for (int tries = 0; tries < 300 && answered() < started; ++tries) std::this_thread::sleep_for(10ms);
  // Taken after the loop because answered() locks the same mutex, which one thread cannot lock
  // twice.
  std::lock_guard lock(m);
  // The late and the refused request had callbacks of their own, so the list holds one answer for
  // each cancelled key and no more.
  ASSERT_EQ(errors.size(), started);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "request cancelled"), long(started));
  EXPECT_EQ(bridge.running(), 0u);
}

}  // namespace
