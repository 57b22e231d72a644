#include "skills/web_fetch.h"

#include "commands/command_bodies.h"
#include "scripted_http_server.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>

using namespace std::chrono_literals;
using tavo::CommandAnswer;
using tavo::platform::IpAddress;
using tavo::platform::parse_ip_text;
using tavo::platform::Resolution;
using tavo::platform::SocketAddress;
using tavo::testing::http_reply;
using tavo::testing::ScriptedReply;
using tavo::testing::ScriptedServer;

namespace {

using Clock = std::chrono::steady_clock;

// Throws on a mistyped address, so that bad test data ends the test with its text instead of
// dereferencing an empty optional.
IpAddress ip(const std::string& text) {
  auto parsed = parse_ip_text(text);
  if (!parsed) throw std::runtime_error("not an address: " + text);
  return *parsed;
}

// The two private-address texts tell which stage refused: the first comes from reading an IPv4
// literal in the URL, the second from judging the addresses a resolver returned. Tests rely on the
// difference, so they cannot be merged.
const std::string kLiteralRefused = "Akses ke IP lokal/private ditolak untuk skill web.";
const std::string kResolvedRefused = "Host mengarah ke IP lokal/private; ditolak.";
const std::string kNotResolved = "Host gagal di-resolve.";

// Name resolution as the tests script it; a bracketed IPv6 literal answers itself, as the
// system's does. Every question is counted.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> answers;
  // Shared, because fn() hands out a closure with its own copies; a plain counter would be
  // incremented in the copy and the test would keep reading 0.
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

  // The closure takes a snapshot of the table, so a change to answers reaches only the resolvers
  // made after it.
  tavo::NameResolver fn() const {
    return [answers = answers, asked = asked](const std::string& host, uint16_t port) -> Resolution {
      // Counted before any branch, so bracketed literals and unknown names count as questions too.
      ++*asked;
      if (host.starts_with("[")) return tavo::system_resolve(host, port);
      auto it = answers.find(host);
      // An unknown name gives no addresses plus an error text, while "empty.test" gives no
      // addresses and no error. Both must end in kNotResolved.
      if (it == answers.end()) return {{}, "unknown name"};
      Resolution r;
      for (const auto& a : it->second) r.addresses.push_back({ip(a), port});
      return r;
    };
  }
};

// Public names and addresses that the test build sends to the scripted server on 127.0.0.1.
class WebFetch : public ::testing::Test {
 protected:
  // The server member is constructed before SetUp runs, so its port is already known when the map
  // is built.
  void SetUp() override {
    resolver.answers = {
        {"pub.test", {"93.184.216.34"}},
        {"pub6.test", {"2606:2800:220:1::1"}},
        {"priv.test", {"10.0.0.5"}},
        {"mixed.test", {"93.184.216.34", "192.168.1.10"}},
        {"mixed6.test", {"93.184.216.34", "::1"}},
        {"mapped.test", {"::ffff:192.168.0.1"}},
        {"empty.test", {}},
        {"localhost.pub.test", {"93.184.216.34"}},
    };
    // Keys are a public address with port 80, so only plain http on the default port is led to the
    // server. The last two addresses have no name in the table; tests use them as literals in the
    // URL.
    std::map<SocketAddress, SocketAddress> map;
    const SocketAddress local{IpAddress::v4(127, 0, 0, 1), server.port()};
    for (const char* a : {"93.184.216.34", "2606:2800:220:1::1", "100.128.0.1", "0.1.2.3"}) map[{ip(a), 80}] = local;
    tavo::set_web_test_address_map(map);
  }
  // The map is set through a free function and outlives the fixture object; without this reset the
  // next test would inherit routes to a server that is gone.
  void TearDown() override { tavo::set_web_test_address_map({}); }

  // Leaves each limit and the Accept value unset unless a test gives one, so the defaults of
  // http_get_with apply.
  CommandAnswer get(const std::string& url, std::optional<uint64_t> maxBytes = std::nullopt,
                    std::optional<uint64_t> timeoutMs = std::nullopt, std::optional<std::string> accept = std::nullopt) {
    return tavo::http_get_with(url, maxBytes, timeoutMs, accept, resolver.fn());
  }

  static ScriptedReply route(const std::string& path) {
    if (path == "/hello") return http_reply("200 OK", "halo", {"Content-Type: text/plain; charset=utf-8"});
    if (path.starts_with("/chain/")) {
      // The prefix "/chain/" is 7 characters long and the rest is the number of redirects still to
      // come: /chain/2 leads to /chain/1, then /chain/0, which answers 200.
      const int left = std::stoi(path.substr(7));
      if (left == 0) return http_reply("200 OK", "end");
      return http_reply("302 Found", "redirect body", {"Location: /chain/" + std::to_string(left - 1)});
    }
    // Resolved against /relative/start, "../hello" leaves the directory /relative/ and becomes
    // /hello, which has a reply of its own above.
    if (path == "/relative/start") return http_reply("301 Moved", "", {"Location: ../hello"});
    if (path == "/to-private") return http_reply("302 Found", "", {"Location: http://127.0.0.1/x"});
    if (path == "/to-private-name") return http_reply("307 Temporary Redirect", "", {"Location: http://priv.test/x"});
    if (path == "/to-ftp") return http_reply("302 Found", "", {"Location: ftp://pub.test/"});
    if (path == "/to-mailto") return http_reply("302 Found", "", {"Location: mailto:fox@pub.test"});
    if (path == "/to-other") return http_reply("302 Found", "", {"Location: http://pub6.test/hello"});
    // The prefix is 13 characters long, so /no-location/304 answers with the status line text "304
    // Whatever" and no Location header.
    if (path.starts_with("/no-location/")) return http_reply(path.substr(13) + " Whatever", "");
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be the single byte 1B instead of 01 and the letter b.
    if (path == "/control-location") return http_reply("302 Found", "", {"Location: /a\x01" "b"});
    if (path == "/invalid-location") return http_reply("302 Found", "", {"Location: http://[zz/"});
    if (path == "/status/404") return http_reply("404 Not Found", "nothing here");
    if (path == "/status/500") return http_reply("500 Internal Server Error", "broken");
    if (path.starts_with("/bytes/")) return http_reply("200 OK", std::string(std::stoul(path.substr(7)), 'b'));
    // 1023 letters and a two-byte character make 1025 bytes, so a limit of 1024 falls between C3
    // and A9.
    if (path == "/utf8-cut") return http_reply("200 OK", std::string(1023, 'a') + "\xC3\xA9");
    if (path == "/stream") return {"HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\n\r\n", false, 50'000'000};
    if (path == "/stall-head") return {"", true};
    // Promises 100 bytes but delivers 10, so the client has a complete head and then waits within
    // the body.
    if (path == "/stall-body") return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", true};
    if (path == "/odd-type") return http_reply("200 OK", "x", {"Content-Type: text/plain; name=\"\x80\""});
    return http_reply("404 Not Found", "unknown path");
  }

  // GoogleTest builds a new fixture object for each test, so the request list and the resolver's
  // count start from zero every time.
  ScriptedServer server{&WebFetch::route};
  FakeResolver resolver;
};

// A value that is no string becomes a placeholder, so the caller's comparison fails with a
// readable text instead of get() throwing. The dump is cut to 300 characters because an unexpected
// success may carry a large body.
std::string error_of(const CommandAnswer& a) {
  EXPECT_FALSE(a.ok) << a.value.dump().substr(0, 300);
  return a.value.is_string() ? a.value.get<std::string>() : std::string("<not a string>");
}

std::string header_of(const std::string& head, const std::string& name) {
  // The leading line break ties the match to the start of a header line, so neither the request
  // line nor another header's value can match. The name is compared with case.
  const std::string key = "\r\n" + name + ":";
  const auto at = head.find(key);
  if (at == std::string::npos) return "<absent>";
  // Searching from at + 2 steps over the line break that belongs to the key; from at itself, the
  // end would be found before the value.
  const auto end = head.find("\r\n", at + 2);
  std::string value = head.substr(at + key.size(), end - at - key.size());
  if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Limits and addresses

TEST(WebFetchLimits, AreClampedWithTheirDefaults) {
  // An absent limit gives the ceiling of 4 MiB. Zero does not mean unlimited: like 100, it is
  // raised to the floor of 1024, while 5000 lies in the range and stays as given.
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> bytes{
      {std::nullopt, 4'194'304}, {0, 1'024}, {100, 1'024}, {5000, 5000}, {10'000'000, 4'194'304}};
  for (const auto& [given, expected] : bytes) EXPECT_EQ(tavo::web_byte_limit(given), expected);
  // Here the default of 20 seconds lies inside the range of 1 to 60 seconds. UINT64_MAX must come
  // out as the ceiling, which would fail if the value were first narrowed or made signed.
  const std::vector<std::pair<std::optional<uint64_t>, uint64_t>> times{
      {std::nullopt, 20'000}, {0, 1'000}, {2'500, 2'500}, {120'000, 60'000}, {UINT64_MAX, 60'000}};
  for (const auto& [given, expected] : times) EXPECT_EQ(tavo::web_time_limit_ms(given), expected);
}

TEST(WebFetchAddresses, RefusedBlocksAndTheirEdges) {
  const std::vector<std::string> refused{
      "0.0.0.0", "10.0.0.0", "10.255.255.255", "100.64.0.0", "100.127.255.255", "127.0.0.1", "127.255.255.254",
      "169.254.169.254", "172.16.0.0", "172.31.255.255", "192.0.0.1", "192.0.2.1", "192.168.0.1", "198.18.0.0",
      "198.19.255.255", "198.51.100.7", "203.0.113.9", "224.0.0.1", "239.255.255.255", "240.0.0.1", "255.255.255.255",
      "::", "::1", "fc00::1", "fdff:ffff::1", "fe80::1", "febf::1", "ff02::1", "2001:db8::1", "2001:db8:ffff::1",
      "::ffff:127.0.0.1", "::ffff:10.1.2.3", "::ffff:0.0.0.0", "::127.0.0.1", "::10.0.0.1", "::192.168.1.1"};
  for (const auto& a : refused) EXPECT_FALSE(tavo::is_public_ip(ip(a))) << a;
  const std::vector<std::string> open{
      "0.1.2.3", "9.255.255.255", "11.0.0.0", "100.63.255.255", "100.128.0.1", "126.255.255.255", "169.253.0.1",
      "172.15.255.255", "172.32.0.0", "192.0.1.1", "192.0.3.1", "192.167.255.255", "198.17.255.255", "198.20.0.0",
      "203.0.114.1", "223.255.255.255", "93.184.216.34", "2606:2800:220:1::1", "fec0::1", "2002:c0a8:101::1",
      "64:ff9b::a00:1", "2001:db9::1", "::ffff:93.184.216.34", "::8.8.8.8"};
  for (const auto& a : open) EXPECT_TRUE(tavo::is_public_ip(ip(a))) << a;

  EXPECT_TRUE(tavo::all_addrs_public({{ip("93.184.216.34"), 80}, {ip("2606:2800:220:1::1"), 80}}));
  // The private address stands last, so a check that looked only at the first one would fail here.
  EXPECT_FALSE(tavo::all_addrs_public({{ip("93.184.216.34"), 80}, {ip("10.0.0.1"), 80}}));
}

TEST(WebFetchAddresses, EveryNumericSpellingOfAnIpv4Host) {
  const std::vector<std::pair<std::string, std::string>> spellings{
      {"127.0.0.1", "127.0.0.1"}, {"2130706433", "127.0.0.1"}, {"0x7f000001", "127.0.0.1"},
      {"017700000001", "127.0.0.1"}, {"0x7f.1", "127.0.0.1"}, {"127.1", "127.0.0.1"}, {"127.0.1", "127.0.0.1"},
      {"0177.0.0.01", "127.0.0.1"}, {"0x7F.0X0.0.0x1", "127.0.0.1"}, {"127.0.0.1.", "127.0.0.1"},
      {"0", "0.0.0.0"}, {"0x", "0.0.0.0"}, {"10.0xffffff", "10.255.255.255"}, {"192.168.65535", "192.168.255.255"},
      {"4294967295", "255.255.255.255"}};
  for (const auto& [host, expected] : spellings) {
    auto parsed = tavo::parse_ipv4_host(host);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << host;
    EXPECT_EQ(tavo::platform::ip_text(*parsed), expected) << host;
  }
  // A value one too large for its place must fail, not wrap: 256 for one byte, 16777216 for the
  // three bytes left after "1.", and 4294967296 for all four. "08" and "09.1" fail because 8 and 9
  // are no octal digits.
  for (const char* notIpv4 : {"", ".", "09.1", "08", "0x1g", "1.2.3.4.5", "256.1.1.1", "1.16777216", "4294967296",
                              "1..2", "a.b", "127.0.0.1..", "example.com", "1.2.3.x"}) {
    EXPECT_FALSE(tavo::parse_ipv4_host(notIpv4)) << notIpv4;
  }
}

// ---------------------------------------------------------------------------------------------
// Refusals before any connection

TEST_F(WebFetch, RefusesEveryUrlThatCouldLeadToALocalOrPrivateAddress) {
  // The expected text matters as much as the refusal, since it shows which check stopped the URL.
  // In 127.0.0.%31 the escape stands for the digit 1, so the host has to be decoded before it is
  // read as an address.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not a url", "URL nggak valid."},
      {"/relative/path", "URL nggak valid."},
      {"http://", "URL nggak valid."},
      {"ftp://pub.test/", "Cuma http/https yang diizinin."},
      {"file:///etc/passwd", "Cuma http/https yang diizinin."},
      {"mailto:a@pub.test", "Cuma http/https yang diizinin."},
      {"javascript:alert(1)", "Cuma http/https yang diizinin."},
      {"https://user@pub.test/", "URL nggak boleh berisi credential."},
      {"https://:secret@pub.test/", "URL nggak boleh berisi credential."},
      {"http://localhost/", "Akses ke localhost ditolak untuk skill web."},
      {"http://LOCALHOST:8080/", "Akses ke localhost ditolak untuk skill web."},
      {"http://localhost./", "Akses ke localhost ditolak untuk skill web."},
      {"http://a.b.localhost/", "Akses ke localhost ditolak untuk skill web."},
      // IP literals, in every spelling.
      {"http://127.0.0.1/", kLiteralRefused},
      {"http://10.1.2.3/", kLiteralRefused},
      {"http://100.64.0.1/", kLiteralRefused},
      {"http://198.19.0.1/", kLiteralRefused},
      {"http://240.0.0.1/", kLiteralRefused},
      {"http://169.254.169.254/latest/meta-data/", kLiteralRefused},
      {"http://192.168.1.1:8080/", kLiteralRefused},
      {"http://0/", kLiteralRefused},
      {"http://2130706433/", kLiteralRefused},
      {"http://0x7f000001/", kLiteralRefused},
      {"http://0x7f.1/", kLiteralRefused},
      {"http://0177.0.0.1/", kLiteralRefused},
      {"http://127.1/", kLiteralRefused},
      {"http://0x7f.1./", kLiteralRefused},
      {"http://127.0.0.%31/", kLiteralRefused},
      {"http://0xa.0x0.0x0.0x1/", kLiteralRefused},
      // IPv6 literals keep their brackets and are judged as resolved addresses.
      {"http://[::1]/", kResolvedRefused},
      {"http://[::]/", kResolvedRefused},
      {"http://[::ffff:127.0.0.1]/", kResolvedRefused},
      {"http://[::ffff:7f00:1]/", kResolvedRefused},
      {"http://[::127.0.0.1]/", kResolvedRefused},
      {"http://[::ffff:10.0.0.1]:8080/", kResolvedRefused},
      {"http://[fe80::1%25eth0]/", kResolvedRefused},
      {"http://[fd12:3456::1]/", kResolvedRefused},
      {"http://[ff02::1]/", kResolvedRefused},
      {"http://[2001:db8::1]/", kResolvedRefused},
      // Names: one private answer among public ones refuses the whole name.
      {"http://priv.test/", kResolvedRefused},
      {"https://mixed.test/", kResolvedRefused},
      {"http://mixed6.test/", kResolvedRefused},
      {"http://mapped.test/", kResolvedRefused},
      {"http://empty.test/", kNotResolved},
      {"http://unknown.test/", kNotResolved},
  };
  for (const auto& [url, text] : cases) {
    EXPECT_EQ(error_of(get(url)), text) << url;
  }
  // An error text alone would not prove that nothing was sent; the empty request list does.
  EXPECT_TRUE(server.requests().empty()) << "a refused URL reached the server";
}

TEST_F(WebFetch, CredentialsAndLocalhostAreRefusedBeforeAnyNameIsResolved) {
  EXPECT_EQ(error_of(get("https://user:pw@pub.test/")), "URL nggak boleh berisi credential.");
  EXPECT_EQ(error_of(get("http://a.localhost/")), "Akses ke localhost ditolak untuk skill web.");
  // Must be read before the fetch below, as the count only grows.
  EXPECT_EQ(*resolver.asked, 0);
  // A name that only begins with "localhost." is an ordinary name.
  const CommandAnswer a = get("http://localhost.pub.test/hello");
  ASSERT_TRUE(a.ok) << a.value.dump();
  // One lookup for a fetch without redirects: the addresses that were judged are the ones used,
  // with no second question in between.
  EXPECT_EQ(*resolver.asked, 1);
}

TEST_F(WebFetch, AcceptWithAControlByteIsRefused) {
  // A byte below space, a line break that would begin a new header line, and DEL. The line break
  // stands inside the value, where trimming cannot remove it.
  for (const char* bad : {"text/html\x01", "a\nb", "x\x7f"}) {
    EXPECT_EQ(error_of(get("http://pub.test/hello", std::nullopt, std::nullopt, std::string(bad))),
              "Header Accept nggak valid.");
  }
  EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------------------------
// Requests, for real against the scripted server

TEST_F(WebFetch, FetchesAPublicNameThroughThePinnedAddress) {
  // pub.test exists only in the fake resolver: the client cannot have looked it up itself.
  const CommandAnswer a = get("http://PUB.test/hello");
  // On failure the value is a string, not an object, so the test must stop here before it reads
  // any key.
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.value.items()) keys.push_back(k);
  // Compares the order as well as the names. The list is not alphabetical, so a JSON type that
  // sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "contentType", "finalUrl", "body", "truncated"}));
  EXPECT_EQ(a.value["status"], 200);
  EXPECT_EQ(a.value["contentType"], "text/plain; charset=utf-8");
  // The host comes back in lower case.
  EXPECT_EQ(a.value["finalUrl"], "http://pub.test/hello");
  EXPECT_EQ(a.value["body"], "halo");
  EXPECT_EQ(a.value["truncated"], false);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Sixteen characters cover the method, the path and "HTTP/", which leaves the protocol version
  // open.
  EXPECT_EQ(seen[0].head.substr(0, 16), "GET /hello HTTP/");
  EXPECT_EQ(header_of(seen[0].head, "User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) TavoDoroz/0.1 (+local-first desktop agent)");
  // The header carries the name from the URL, not the address connected to or the scripted
  // server's port.
  EXPECT_EQ(header_of(seen[0].head, "Host"), "pub.test");
  EXPECT_EQ(header_of(seen[0].head, "Accept"), "<absent>");

  // Public addresses pass the address test, also in the 0.0.0.0/8 and 100.x edges.
  for (const char* url : {"http://100.128.0.1/hello", "http://0.1.2.3/hello", "http://[2606:2800:220:1::1]/hello",
                          "http://pub6.test/hello"}) {
    // The fake table has no entry for the two IPv4 literals, so they can succeed only if their
    // address is taken from the URL itself. The IPv6 literal goes through the resolver's branch
    // for brackets.
    const CommandAnswer ok = get(url);
    ASSERT_TRUE(ok.ok) << url << ": " << ok.value.dump();
    EXPECT_EQ(ok.value["body"], "halo") << url;
  }
}

TEST_F(WebFetch, AcceptIsTrimmedAndSentOnlyWhenNotBlank) {
  // Three spaces trim to nothing, and then no Accept header is sent at all, rather than an empty
  // one.
  ASSERT_TRUE(get("http://pub.test/hello", std::nullopt, std::nullopt, std::string("   ")).ok);
  ASSERT_TRUE(get("http://pub.test/hello", std::nullopt, std::nullopt, std::string(" text/html,\t*/* \xC3\xA9 ")).ok);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(header_of(seen[0].head, "Accept"), "<absent>");
  // Only the outer spaces are gone; the inner tab and the two bytes of the accented letter go out
  // unchanged.
  EXPECT_EQ(header_of(seen[1].head, "Accept"), "text/html,\t*/* \xC3\xA9");
}

TEST_F(WebFetch, EnvironmentProxiesAreIgnored) {
  // A proxy that answers nothing: a client that used it would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  const CommandAnswer a = get("http://pub.test/hello");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked only after the variables are removed: a failing ASSERT returns from the test at once
  // and would leave the proxies set for the tests that follow.
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["body"], "halo");
}

TEST_F(WebFetch, FollowsFiveRedirectsVettingEachHopAndRefusesASixth) {
  const CommandAnswer five = get("http://pub.test/chain/5");
  ASSERT_TRUE(five.ok) << five.value.dump();
  EXPECT_EQ(five.value["body"], "end");
  EXPECT_EQ(five.value["finalUrl"], "http://pub.test/chain/0");
  // /chain/5 down to /chain/0 makes six requests for five redirects, each with a lookup of its own
  // even though the host stays the same.
  EXPECT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(*resolver.asked, 6) << "every hop is vetted anew";

  EXPECT_EQ(error_of(get("http://pub.test/chain/6")), "Terlalu banyak redirect.");
  // /chain/6 to /chain/1 are asked, six more requests. The sixth reply is one redirect too many,
  // so /chain/0 is never requested.
  EXPECT_EQ(server.requests().size(), 12u) << "no seventh request";

  const CommandAnswer relative = get("http://pub.test/relative/start");
  ASSERT_TRUE(relative.ok) << relative.value.dump();
  EXPECT_EQ(relative.value["finalUrl"], "http://pub.test/hello");

  // The new host has only an IPv6 address, so this hop succeeds only if the name and address are
  // worked out again for the new URL.
  const CommandAnswer across = get("http://pub.test/to-other");
  ASSERT_TRUE(across.ok) << across.value.dump();
  EXPECT_EQ(across.value["finalUrl"], "http://pub6.test/hello");
}

TEST_F(WebFetch, ARedirectToARefusedTargetEndsWithThatRefusal) {
  // The texts are the same as for a URL given directly, because a target goes through the same
  // checks. The first falls as a literal, the second only after its lookup.
  EXPECT_EQ(error_of(get("http://pub.test/to-private")), kLiteralRefused);
  EXPECT_EQ(error_of(get("http://pub.test/to-private-name")), kResolvedRefused);
  EXPECT_EQ(error_of(get("http://pub.test/to-ftp")), "Cuma http/https yang diizinin.");
  EXPECT_EQ(error_of(get("http://pub.test/to-mailto")), "Cuma http/https yang diizinin.");
  // One request for each of the four starting pages.
  EXPECT_EQ(server.requests().size(), 4u) << "the refused targets were never asked";
}

TEST_F(WebFetch, ARedirectNeedsAUsableLocation) {
  // Each of these 3xx codes counts as a redirect, even 304, so without a Location the call fails
  // instead of returning the reply.
  for (const char* status : {"302", "304", "300", "399"}) {
    EXPECT_EQ(error_of(get(std::string("http://pub.test/no-location/") + status)), "Redirect tanpa Location ditolak.")
        << status;
  }
  // A Location with a control byte is treated as if there were none, while one that is readable
  // but does not parse as a URL has its own text below.
  EXPECT_EQ(error_of(get("http://pub.test/control-location")), "Redirect tanpa Location ditolak.");
  EXPECT_EQ(error_of(get("http://pub.test/invalid-location")), "Redirect URL nggak valid.");
}

TEST_F(WebFetch, ErrorStatusesResolveWithTheirBody) {
  for (const auto& [path, status, body] : std::vector<std::tuple<std::string, int, std::string>>{
           {"/status/404", 404, "nothing here"}, {"/status/500", 500, "broken"}}) {
    const CommandAnswer a = get("http://pub.test" + path);
    // A 404 or 500 is a successful call; callers must look at status to learn how the server
    // answered.
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["status"], status);
    EXPECT_EQ(a.value["body"], body);
    EXPECT_EQ(a.value["contentType"], "");
  }
  const CommandAnswer odd = get("http://pub.test/odd-type");
  ASSERT_TRUE(odd.ok);
  EXPECT_EQ(odd.value["contentType"], "") << "a Content-Type with a byte outside visible ASCII";
}

TEST_F(WebFetch, BodyIsCutAtTheLimitAndReadingStopsThere) {
  // The limit of 100 is raised to 1024, and the body has exactly that size. Reaching the limit is
  // therefore not truncation; only a further byte is, as the 1025 bytes below show.
  const CommandAnswer exact = get("http://pub.test/bytes/1024", 100);
  ASSERT_TRUE(exact.ok) << exact.value.dump();
  EXPECT_EQ(exact.value["body"], std::string(1024, 'b'));
  EXPECT_EQ(exact.value["truncated"], false);

  const CommandAnswer over = get("http://pub.test/bytes/1025", 1024);
  ASSERT_TRUE(over.ok);
  EXPECT_EQ(over.value["body"], std::string(1024, 'b'));
  EXPECT_EQ(over.value["truncated"], true);

  // 50 MB on offer: the call ends at the limit, without reading on.
  const auto start = Clock::now();
  const CommandAnswer stream = get("http://pub.test/stream", 5000);
  ASSERT_TRUE(stream.ok) << stream.value.dump().substr(0, 200);
  EXPECT_EQ(stream.value["body"].get<std::string>().size(), 5000u);
  EXPECT_EQ(stream.value["truncated"], true);
  // A wide bound, so that a slow machine passes.
  EXPECT_LT(Clock::now() - start, 10s);

  // A cut inside a character leaves one replacement character.
  const CommandAnswer cut = get("http://pub.test/utf8-cut", 1024);
  ASSERT_TRUE(cut.ok);
  // The bad byte is replaced after the cut, so the text can be longer than the limit: 1023 letters
  // and three bytes make 1026.
  EXPECT_EQ(cut.value["body"], std::string(1023, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(cut.value["truncated"], true);
}

TEST_F(WebFetch, TimeLimitHoldsBeforeTheHeadAndWithinTheBody) {
  auto start = Clock::now();
  // A limit of 0 becomes 1000 ms, so the call waits about a second for a head that never comes.
  // Only the start of the message is compared, as the rest may vary with the cause.
  const std::string head = error_of(get("http://pub.test/stall-head", std::nullopt, 0));
  EXPECT_EQ(head.rfind("Gagal fetch: ", 0), 0u) << head;
  EXPECT_LT(Clock::now() - start, 8s);

  start = Clock::now();
  // The ten bytes that arrived are dropped: running out of time within the body is an error, not a
  // truncated success.
  const std::string body = error_of(get("http://pub.test/stall-body", std::nullopt, 1000));
  EXPECT_EQ(body.rfind("Gagal baca body: ", 0), 0u) << body;
  EXPECT_LT(Clock::now() - start, 8s);
}

// ---------------------------------------------------------------------------------------------
// The running program's way to a fake web (TAVO_TEST_WEB)

TEST(WebTestSettings, ReadsHostsRoutesAndCertificate) {
  const auto s = tavo::read_web_test_settings(
      R"({"hosts": {"Search.Example": ["93.184.216.34", "2606:2800:220:1::1"], "none.example": []},
          "routes": {"93.184.216.34:443": "127.0.0.1:4443", "[2606:2800:220:1::1]:443": "127.0.0.1:4444"},
          "ca": "/tmp/fake-ca.pem"})");
  ASSERT_FALSE(s.error) << *s.error;
  ASSERT_TRUE(s.hosts);
  // Names are stored in lower case, and a name with an empty list is kept, which makes it known
  // but without addresses.
  EXPECT_EQ(*s.hosts, (std::map<std::string, std::vector<IpAddress>>{
                          {"search.example", {ip("93.184.216.34"), ip("2606:2800:220:1::1")}}, {"none.example", {}}}));
  const SocketAddress local4443{IpAddress::v4(127, 0, 0, 1), 4443};
  const SocketAddress local4444{IpAddress::v4(127, 0, 0, 1), 4444};
  // A route leads from address and port to address and port, with brackets around IPv6 so that its
  // colons cannot be confused with the one before the port.
  EXPECT_EQ(s.routes, (std::map<SocketAddress, SocketAddress>{{{ip("93.184.216.34"), 443}, local4443},
                                                              {{ip("2606:2800:220:1::1"), 443}, local4444}}));
  EXPECT_EQ(s.caFile, "/tmp/fake-ca.pem");

  const auto empty = tavo::read_web_test_settings("{}");
  EXPECT_FALSE(empty.error);
  EXPECT_FALSE(empty.hosts) << "no host table: the system's lookup";

  // The reader is strict: addresses must be in full form, so "127.1" fails although
  // parse_ipv4_host takes it, ports must lie in 1 to 65535, and an unknown key such as "proxy" is
  // an error rather than ignored.
  for (const char* bad : {"", "[]", "{", R"({"hosts": ["a"]})", R"({"hosts": {"a": "93.184.216.34"}})",
                          R"({"hosts": {"a": ["127.1"]}})", R"({"routes": {"93.184.216.34": "127.0.0.1:1"}})",
                          R"({"routes": {"93.184.216.34:443": "127.0.0.1"}})", R"({"routes": {"2606::1:443": "127.0.0.1:1"}})",
                          R"({"routes": {"93.184.216.34:0": "127.0.0.1:1"}})", R"({"routes": {"93.184.216.34:70000": "127.0.0.1:1"}})",
                          R"({"ca": 5})", R"({"proxy": "x"})"}) {
    const auto s2 = tavo::read_web_test_settings(bad);
    EXPECT_TRUE(s2.error) << bad;
    // After an error no hosts or routes are handed out, so a caller cannot go on with half a
    // setting.
    EXPECT_FALSE(s2.hosts) << bad;
    EXPECT_TRUE(s2.routes.empty()) << bad;
  }
}

// The command itself, as the running program calls it, with the setting in its environment.
class WebFetchFromEnvironment : public WebFetch {
 protected:
  void SetUp() override {
    // The base SetUp is deliberately not called: its map would supply routes by itself, and the
    // tests could then pass without the setting being read.
    tavo::set_web_test_address_map({});
    const std::string port = std::to_string(server.port());
    // The raw string is closed twice to insert the server's port, which differs from run to run.
    const std::string setting = R"({"hosts": {"site.example": ["93.184.216.34"], "inside.example": ["10.0.0.7"],
                                              "half.example": ["93.184.216.34", "127.0.0.1"]},
                                    "routes": {"93.184.216.34:80": "127.0.0.1:)" + port + R"(",
                                               "10.0.0.7:80": "127.0.0.1:)" + port + R"("}})";
    ::setenv("TAVO_TEST_WEB", setting.c_str(), 1);
  }
  // An environment variable lasts as long as the process, so without this later calls of http_get
  // would still read this setting.
  void TearDown() override {
    ::unsetenv("TAVO_TEST_WEB");
    tavo::set_web_test_address_map({});
    tavo::set_web_test_ca_file("");
  }
  // Takes no resolver, unlike get() in the base class, so names can come only from the setting.
  static CommandAnswer command(const std::string& url) { return tavo::http_get(url, std::nullopt, std::nullopt, std::nullopt); }
};

TEST_F(WebFetchFromEnvironment, NamesResolveFromTheTableAndAreStillVetted) {
  const CommandAnswer a = command("http://site.example/hello");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["body"], "halo");
  EXPECT_EQ(a.value["finalUrl"], "http://site.example/hello");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(header_of(server.requests()[0].head, "Host"), "site.example");

  // A private answer is refused although a route for it exists; so is a table answer mixing both.
  EXPECT_EQ(error_of(command("http://inside.example/hello")), kResolvedRefused);
  EXPECT_EQ(error_of(command("http://half.example/hello")), kResolvedRefused);
  // A name the table does not hold reaches no resolver at all.
  EXPECT_EQ(error_of(command("http://pub.test/hello")), kNotResolved);
  // The route applies only to vetted addresses: a literal private address still goes nowhere.
  EXPECT_EQ(error_of(command("http://10.0.0.7/hello")), kLiteralRefused);
  // A redirect from the table's public name to a private one ends there.
  EXPECT_EQ(error_of(command("http://site.example/to-private")), kLiteralRefused);
  // These are /hello and /to-private; the target of the latter was refused before a connection.
  EXPECT_EQ(server.requests().size(), 2u) << "only the two public requests reached the server";
}

TEST_F(WebFetchFromEnvironment, AMalformedSettingFailsEveryCallInsteadOfFetchingForReal) {
  ::setenv("TAVO_TEST_WEB", R"({"hosts": {"site.example": ["not an address"]}})", 1);
  // SetUp had already stored a valid setting, so the error shows that the call reads the variable
  // as it stands now, not a copy kept from earlier.
  const std::string e = error_of(command("http://site.example/hello"));
  EXPECT_EQ(e.rfind("TAVO_TEST_WEB: ", 0), 0u) << e;
  EXPECT_TRUE(server.requests().empty());
}
