// The guarded web fetch behind `http_get`: only http and https URLs whose host resolves to public
// addresses only, the connection pinned to the addresses that were vetted, redirects followed by
// hand (at most 5, each target vetted again), a time limit per request and a cap on the kept body.
#pragma once

#include "core/command_call.h"
#include "platform/net_address.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// The User-Agent of every request.
inline constexpr std::string_view kWebUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) TavoDoroz/0.1 (+local-first desktop agent)";

inline constexpr uint64_t kWebDefaultMaxBytes = 4'194'304;
inline constexpr uint64_t kWebMinMaxBytes = 1'024;
inline constexpr uint64_t kWebDefaultTimeoutMs = 20'000;
inline constexpr uint64_t kWebMinTimeoutMs = 1'000;
inline constexpr uint64_t kWebMaxTimeoutMs = 60'000;
inline constexpr int kWebMaxRequests = 6;  // the first and five redirects

uint64_t web_byte_limit(std::optional<uint64_t> maxBytes);
uint64_t web_time_limit_ms(std::optional<uint64_t> timeoutMs);

// Whether an address is public, that is in none of the blocks a skill may not reach (loopback,
// private, link-local, shared, documentation, benchmark, multicast, reserved, unspecified). An IPv6
// address that carries an IPv4 address (mapped ::ffff:a.b.c.d or compatible ::a.b.c.d) is judged
// by that IPv4 address.
bool is_public_ipv4(const platform::IpAddress& ip);
bool is_public_ip(const platform::IpAddress& ip);
bool all_addrs_public(const std::vector<platform::SocketAddress>& addresses);

// An IPv4 address in any numeric spelling a URL host may use: one to four parts separated by dots,
// each decimal, octal (a leading 0) or hexadecimal (0x), the last part filling the bytes that are
// left ("127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.01"); a single trailing dot is allowed.
std::optional<platform::IpAddress> parse_ipv4_host(std::string_view host);

// A URL as the fetch reads it.
struct WebUrl {
  std::string text;      // the normalised URL
  std::string scheme;    // lower case
  std::string user;      // as written, empty when absent
  std::string password;  // as written, empty when absent
  std::string host;      // as written after normalisation; an IPv6 literal keeps its brackets
  std::optional<uint16_t> port;  // the URL's own, or the scheme's default
};

// Parses an absolute URL; nothing when it does not parse.
std::optional<WebUrl> parse_web_url(const std::string& text);
// Resolves a redirect's Location against the current URL; nothing when that gives no URL.
std::optional<WebUrl> resolve_web_url(const WebUrl& base, const std::string& reference);

// Name resolution as the fetch uses it: the host text of the URL and the port.
using NameResolver = std::function<platform::Resolution(const std::string& host, uint16_t port)>;
// The system's resolution; a bracketed IPv6 literal answers the address itself.
platform::Resolution system_resolve(const std::string& host, uint16_t port);

// The addresses a request to `url` may connect to, or the text of the refusal.
struct WebUrlCheck {
  std::vector<platform::SocketAddress> addresses;
  std::optional<std::string> error;
};
WebUrlCheck check_web_url(const WebUrl& url, const NameResolver& resolve);

// The body of `http_get` with its name resolution open to tests.
CommandAnswer http_get_with(const std::string& url, std::optional<uint64_t> maxBytes,
                            std::optional<uint64_t> timeoutMs, const std::optional<std::string>& accept,
                            const NameResolver& resolve);

#if defined(TAVO_TEST_BUILD)
// Test builds only: a connection to a vetted address found in this map goes to the address it maps
// to instead (a server on 127.0.0.1), after every check has passed. An empty map turns it off.
void set_web_test_address_map(std::map<platform::SocketAddress, platform::SocketAddress> map);
// Test builds only: a certificate file the client trusts in place of the system's roots (a fake's
// own); empty for the system's.
void set_web_test_ca_file(std::string path);

// Test builds only: what the TAVO_TEST_WEB setting holds, so that the running program reaches a
// fake web on 127.0.0.1 through the same checks as ever. A JSON object, every key optional:
//   "hosts":  {"name": ["public address", ...]}  fixed answers of the name lookup; with the key
//             set, a name not listed does not resolve (no lookup reaches the real network)
//   "routes": {"93.184.216.34:443": "127.0.0.1:41234"}  the address map above
//   "ca":     "/path/to/cert.pem"  the certificate file above
// The answers are vetted like any others; the routes apply only after vetting.
struct WebTestSettings {
  std::optional<std::map<std::string, std::vector<platform::IpAddress>>> hosts;  // names in lower case
  std::map<platform::SocketAddress, platform::SocketAddress> routes;
  std::string caFile;
  std::optional<std::string> error;  // why the text was not read
};
WebTestSettings read_web_test_settings(std::string_view text);
// The fixed answers of `settings`, or the system's lookup when it names no hosts.
NameResolver web_test_resolver(const WebTestSettings& settings);
#endif

}  // namespace tavo
