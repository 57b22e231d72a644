// The body of `http_get`, built on libcurl: every request has a fresh client, is pinned to the
// vetted addresses where its socket opens, and follows no redirect by itself.
#include "skills/web_fetch.h"

#include "commands/command_bodies.h"
#include "core/utf8_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tavo {
namespace {

using platform::IpAddress;
using platform::SocketAddress;

// Several threads may make their first request at once; the others wait here until the one
// initialisation has finished.
void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Changes only A to Z, whatever the locale, so bytes of a UTF-8 character stay as they are.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The lambda picks the overload for one character; the bare name would be ambiguous here.
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower_ascii(c); });
  return out;
}

// Only tab and the visible ASCII bytes with the blank.
bool is_plain_header_text(std::string_view s) {
  // Bytes from 0x80 up fail as well, so text that passes is plain ASCII. An empty text passes.
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A header line arrives with its line end still on, so CR and LF are cut at the back only.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// ---- IPv4 spellings --------------------------------------------------------------------------

// One part of a numeric host: decimal, octal after a leading 0, hexadecimal after 0x.
std::optional<uint64_t> parse_ipv4_part(std::string_view part) {
  // An empty part, as in "1..2", makes the whole host non-numeric. A lone "0" stays decimal, and
  // "0x" with no digits after it reads as 0.
  if (part.empty()) return std::nullopt;
  unsigned base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // "0177" reads as 127 here, so "0177.0.0.1" is judged as the loopback address it stands for.
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // A digit too large for its base, such as the 8 in "08", means that this is no number; the
    // host is then treated as a name.
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so the value before the next step is at most 2^32 - 1 and the
    // 64-bit multiplication cannot wrap.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return value;
}

// ---- URLs --------------------------------------------------------------------------------------

struct CurlUrl {
  // Null when libcurl has no memory for it; users of this type test `u` before they set a URL.
  // Cleanup accepts null.
  CURLU* u = curl_url();
  ~CurlUrl() { curl_url_cleanup(u); }
  CurlUrl() = default;
  // The handle has one owner; a copy would free it a second time.
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  // Copies the text and gives libcurl's own buffer back at once. An absent part and a failed read
  // both give nothing.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* p = nullptr;
    if (curl_url_get(u, part, &p, flags) != CURLUE_OK || !p) return std::nullopt;
    std::string out(p);
    curl_free(p);
    return out;
  }
};

// Non-ASCII bytes are percent-encoded; any scheme is read, so the check can name it.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

#if defined(CURLU_PUNYCODE)
constexpr unsigned kPunycode = CURLU_PUNYCODE;
#else
// Without the flag an international name is read as it was written.
constexpr unsigned kPunycode = 0;
#endif

// The part with an international host name in its ASCII form where the client can make it.
std::optional<std::string> get_ascii(const CurlUrl& url, CURLUPart part) {
  // The first read fails when libcurl was built without support for international names; the
  // second then takes the name unconverted.
  if (auto v = url.get(part, kPunycode)) return v;
  return url.get(part);
}

// Turns a parsed handle into a WebUrl. The lower-cased host goes back into the handle before the
// full text is read, so `text`, which libcurl fetches, and `host`, which is checked and pinned,
// carry the same name. The path keeps its case.
std::optional<WebUrl> read_url(CurlUrl& url) {
  // Host names are compared without case: the normalised URL carries them in lower case.
  if (auto host = get_ascii(url, CURLUPART_HOST)) {
    if (curl_url_set(url.u, CURLUPART_HOST, lower_ascii(*host).c_str(), 0) != CURLUE_OK) return std::nullopt;
  }
  WebUrl out;
  auto text = get_ascii(url, CURLUPART_URL);
  auto scheme = url.get(CURLUPART_SCHEME);
  if (!text || !scheme) return std::nullopt;
  out.text = *text;
  out.scheme = lower_ascii(*scheme);
  out.user = url.get(CURLUPART_USER).value_or("");
  out.password = url.get(CURLUPART_PASSWORD).value_or("");
  out.host = get_ascii(url, CURLUPART_HOST).value_or("");
  // When the URL names no port, the flag fills in the scheme's default: 80 for http, 443 for
  // https. A scheme without a known default leaves the port empty.
  if (auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(port->c_str(), &end, 10);
    // The number counts only when the digits run to the end of the text and fit in 16 bits;
    // otherwise the port stays empty and check_web_url refuses the URL.
    if (!port->empty() && end && *end == '\0' && n <= 65535) out.port = static_cast<uint16_t>(n);
  }
  return out;
}

// The C0 controls and the blank, which a URL may carry around it.
std::string_view trim_url_text(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and get trimmed as
  // if they were controls.
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && outer(s.front())) s.remove_prefix(1);
  while (!s.empty() && outer(s.back())) s.remove_suffix(1);
  return s;
}

// A text that starts with a scheme ("mailto:", "javascript:") that is not http or https. Such
// URLs have no host part the client would read, but they are refused for their scheme.
bool has_other_scheme(std::string_view s) {
  // Used only to choose the error text once a URL could not be read. "mailto:x" gives true and
  // "HTTPS:x" false. It judges by spelling alone, so "example.com:80" also counts as having
  // another scheme.
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = s.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(scheme[0])) return false;
  for (char c : scheme) {
    // A colon further on in a path or query does not count, because "/" and "?" cannot stand in a
    // scheme.
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string lower = lower_ascii(scheme);
  return lower != "http" && lower != "https";
}

// ---- test builds: where vetted addresses really go ----------------------------------------------

#if defined(TAVO_TEST_BUILD)
std::mutex gTestMapMutex;
// This map and the CA path are shared by all requests and guarded by gTestMapMutex; the readers
// return copies, so nothing refers to them once the lock is released.
std::map<SocketAddress, SocketAddress> gTestMap;
std::string gTestCaFile;

std::optional<SocketAddress> test_destination(const SocketAddress& vetted) {
  std::lock_guard lock(gTestMapMutex);
  auto it = gTestMap.find(vetted);
  if (it == gTestMap.end()) return std::nullopt;
  return it->second;
}

std::string test_ca_file() {
  std::lock_guard lock(gTestMapMutex);
  return gTestCaFile;
}

// "203.0.113.9:443" or "[2001:db8::1]:443".
std::optional<SocketAddress> parse_socket_text(std::string_view text) {
  // The last colon separates the port, as an IPv6 address holds colons itself.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // An IPv6 address without brackets is refused, since its last group could not be told from a
    // port.
    return std::nullopt;
  }
  const auto ip = platform::parse_ip_text(host);
  // Five digits at most keep `n` under 100000 in the loop below; the range check after it does the
  // rest.
  if (!ip || port.empty() || port.size() > 5) return std::nullopt;
  unsigned long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n == 0 || n > 65535) return std::nullopt;
  return SocketAddress{*ip, static_cast<uint16_t>(n)};
}
#endif

// ---- one request -------------------------------------------------------------------------------

struct Exchange {
  // set up before the request
  std::vector<SocketAddress> allowed;
  // The most body bytes to keep; on_body never lets `body` grow past it.
  uint64_t limit = 0;

  // the response as it arrives
  bool headDone = false;   // the final response head was read
  long status = 0;
  std::optional<std::string> contentType;
  std::optional<std::string> location;
  bool redirect = false;
  std::string body;
  // Set only when more arrived than fits: a body of exactly `limit` bytes is complete.
  bool truncated = false;
  // libcurl reports such a stop as a write error; this flag lets request_once tell it from a real
  // failure.
  bool stoppedByUs = false;  // the transfer was ended on purpose (redirect, body cap)
};

// The header callback needs the handle as well, to ask for the status. Both pointers are borrowed
// from request_once and hold for the length of the transfer.
struct RequestContext {
  Exchange* ex;
  CURL* curl;
};

// Called for every header line. At the blank line that ends a final head it notes the status, and
// stops a redirect there, so its body is never read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<RequestContext*>(user);
  Exchange* ex = ctx->ex;
  // The line is not zero-terminated, so its length comes from here. Returning exactly `n` means
  // "go on"; another count makes libcurl end the transfer.
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (after an interim 1xx one): only the final one counts.
    ex->contentType.reset();
    ex->location.reset();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    // libcurl has already parsed the status line, so the code is asked for instead of being read
    // from the text.
    curl_easy_getinfo(ctx->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code <= 199) return n;  // an interim head; the final one follows
    ex->headDone = true;
    ex->status = code;
    // Every 3xx counts, also one like 304 that usually names no target; http_get_with then refuses
    // it for the missing Location.
    if (code >= 300 && code <= 399) {
      ex->redirect = true;
      ex->stoppedByUs = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = lower_ascii(line.substr(0, colon));
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  // The first header of a name wins; repeated ones are ignored.
  if (name == "content-type" && !ex->contentType) ex->contentType = std::string(value);
  if (name == "location" && !ex->location) ex->location = std::string(value);
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // `body` never exceeds `limit`, so this cannot wrap. With a limit of 1000, 900 bytes held and
  // 300 arriving, room is 100: those 100 are kept and the transfer stops. If exactly 100 arrive,
  // they are kept and it goes on.
  const size_t room = static_cast<size_t>(ex->limit) - ex->body.size();
  if (ex->body.size() >= ex->limit || n > room) {
    ex->body.append(data, std::min(n, room));
    ex->truncated = true;
    ex->stoppedByUs = true;
    return 0;  // the rest of the body is never read
  }
  ex->body.append(data, n);
  return n;
}

// Opens the socket only for an address that was vetted; any other address gets no socket.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  // The check looks at the address libcurl is about to connect to, after all name handling, so a
  // DNS answer that changed since the vetting gets no connection. Address and port must both match
  // an entry in `allowed`.
  const auto target = platform::from_sockaddr(&address->addr, address->addrlen);
  if (!target || std::find(ex->allowed.begin(), ex->allowed.end(), *target) == ex->allowed.end()) {
    return CURL_SOCKET_BAD;
  }
#if defined(TAVO_TEST_BUILD)
  if (auto destination = test_destination(*target)) {
    // Replaced only after the check above, so a test still passes through the vetting with the
    // original address. A length of 0 means that the destination could not be written.
    const auto fill = platform::to_sockaddr(*destination, &address->addr, sizeof address->addr);
    if (fill.length == 0) return CURL_SOCKET_BAD;
    address->family = fill.family;
    address->addrlen = static_cast<unsigned int>(fill.length);
  }
#endif
  int type = address->socktype;
#if defined(SOCK_CLOEXEC)
  type |= SOCK_CLOEXEC;  // never inherited by a program started meanwhile
#endif
  return ::socket(address->family, type, address->protocol);
}

// Owns the handle and the two lists. libcurl does not copy the lists given to it, so they must
// live as long as the handle uses them.
struct CurlEasy {
  CURL* h = curl_easy_init();
  curl_slist* resolve = nullptr;
  curl_slist* headers = nullptr;
  CurlEasy() = default;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  ~CurlEasy() {
    // The handle goes first, as it still points at both lists. Freeing a null list does nothing.
    if (h) curl_easy_cleanup(h);
    curl_slist_free_all(resolve);
    curl_slist_free_all(headers);
  }
};

// The form an IPv6 literal has in a URL. Such a host needs no name lookup and therefore no pin
// entry.
bool is_bracketed(const std::string& host) { return host.size() >= 2 && host.front() == '[' && host.back() == ']'; }

std::string pin_entry(const WebUrl& url, const std::vector<SocketAddress>& addresses) {
  std::string entry = url.host + ":" + std::to_string(*url.port) + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i) entry += ',';
    const std::string ip = platform::ip_text(addresses[i].ip);
    entry += addresses[i].ip.v6 ? "[" + ip + "]" : ip;
  }
  return entry;
}

// When `error` is set the request failed and `ex` may be half filled; otherwise `ex` holds the
// response, possibly cut on purpose.
struct Outcome {
  std::optional<std::string> error;
  Exchange ex;
};

// The buffer holds libcurl's detailed message when it wrote one; the general text for the code
// stands in when it did not.
std::string client_error(CURLcode rc, const char* buffer) {
  return buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(rc));
}

// Runs one GET of `url`, connecting only to `addresses`.
Outcome request_once(const WebUrl& url, const std::vector<SocketAddress>& addresses, uint64_t limit,
                     uint64_t timeoutMs, const std::string& accept) {
  Outcome out;
  out.ex.allowed = addresses;
  out.ex.limit = limit;
  // Reserves 64 KiB at most, so a high limit costs no memory before the data arrives.
  out.ex.body.reserve(static_cast<size_t>(std::min<uint64_t>(limit, 65'536)));

  // Must come before CurlEasy, whose first member already creates a handle.
  curl_global_once();
  CurlEasy c;
  if (!c.h) {
    out.error = "Gagal bikin HTTP client: " + std::string(curl_easy_strerror(CURLE_FAILED_INIT));
    return out;
  }
  // Starts zeroed, because client_error takes an empty buffer as "no message written".
  char errorBuffer[CURL_ERROR_SIZE] = {};
  RequestContext ctx{&out.ex, c.h};
  const std::string userAgent(kWebUserAgent);
  if (!is_bracketed(url.host)) c.resolve = curl_slist_append(nullptr, pin_entry(url, addresses).c_str());
  // "Accept:" with nothing after it takes out the Accept header that libcurl would add by itself.
  c.headers = curl_slist_append(nullptr, accept.empty() ? "Accept:" : ("Accept: " + accept).c_str());

  CURLcode set = CURLE_OK;
  // The first failure sticks and the remaining options are skipped, so one check after the list is
  // enough. curl_easy_setopt is variadic and does not convert its argument: numbers must be passed
  // as long, hence 0L and 1L.
  auto opt = [&](CURLoption option, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(c.h, option, value);
  };
  opt(CURLOPT_ERRORBUFFER, errorBuffer);
  opt(CURLOPT_URL, url.text.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85: protocols named in text
  opt(CURLOPT_PROTOCOLS_STR, "http,https");
#else
  opt(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // A redirect goes back to http_get_with, which vets the new target before anything connects to
  // it.
  opt(CURLOPT_FOLLOWLOCATION, 0L);
  opt(CURLOPT_PROXY, "");  // never a proxy from the environment
  // Keeps libcurl from using signals for its timeouts, which does not work in a program with
  // several threads.
  opt(CURLOPT_NOSIGNAL, 1L);
  // Covers the whole transfer, from the lookup to the last body byte.
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  opt(CURLOPT_USERAGENT, userAgent.c_str());
  opt(CURLOPT_HTTPHEADER, c.headers);
  // libcurl takes the addresses from this entry instead of asking DNS again, so the request uses
  // the ones that were vetted.
  if (c.resolve) opt(CURLOPT_RESOLVE, c.resolve);
#if defined(TAVO_TEST_BUILD)
  const std::string caFile = test_ca_file();
  if (!caFile.empty()) opt(CURLOPT_CAINFO, caFile.c_str());
#endif
  opt(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  // The data pointers must match the casts in the callbacks: the socket and body callbacks take
  // the Exchange, the header callback the RequestContext.
  opt(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&out.ex));
  opt(CURLOPT_HEADERFUNCTION, &on_header);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&ctx));
  opt(CURLOPT_WRITEFUNCTION, &on_body);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&out.ex));
  // A list that is null although it was needed means that memory ran out. `set` may still be
  // CURLE_OK then, so that code is chosen by hand for the message.
  if (set != CURLE_OK || !c.headers || (!is_bracketed(url.host) && !c.resolve)) {
    out.error = "Gagal bikin HTTP client: " + std::string(curl_easy_strerror(set != CURLE_OK ? set : CURLE_OUT_OF_MEMORY));
    return out;
  }

  const CURLcode rc = curl_easy_perform(c.h);
  // A write error counts as success only when a callback ended the transfer itself, at a redirect
  // or at the body limit.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && out.ex.stoppedByUs)) {
    if (!out.ex.headDone) {
      // A transfer that ended without a final head (a client that knows no status).
      long code = 0;
      curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &code);
      out.ex.headDone = true;
      out.ex.status = code;
      out.ex.redirect = code >= 300 && code <= 399;
    }
    return out;
  }
  // A finished head means that the failure came while the body was read; a time limit can
  // therefore show up under either text.
  out.error = (out.ex.headDone ? "Gagal baca body: " : "Gagal fetch: ") + client_error(rc, errorBuffer);
  return out;
}

CommandAnswer fail(std::string text) { return CommandAnswer::failure(std::move(text)); }

}  // namespace

// ---- limits and addresses -------------------------------------------------------------------------

uint64_t web_byte_limit(std::optional<uint64_t> maxBytes) {
  // The default is also the upper bound: a caller can ask for less, never for more. A request for
  // 0 is raised to the minimum.
  return maxBytes ? std::clamp(*maxBytes, kWebMinMaxBytes, kWebDefaultMaxBytes) : kWebDefaultMaxBytes;
}

uint64_t web_time_limit_ms(std::optional<uint64_t> timeoutMs) {
  // Here the upper bound is separate from the default, so a caller may also ask for a longer limit
  // than the default.
  return timeoutMs ? std::clamp(*timeoutMs, kWebMinTimeoutMs, kWebMaxTimeoutMs) : kWebDefaultTimeoutMs;
}

bool is_public_ipv4(const IpAddress& ip) {
  // The two checks pass an address of the other family to each other, so either may be called with
  // any address.
  if (ip.v6) return is_public_ip(ip);
  const uint8_t a = ip.bytes[0], b = ip.bytes[1], c = ip.bytes[2], d = ip.bytes[3];
  if (a == 0 && b == 0 && c == 0 && d == 0) return false;  // unspecified (the rest of 0/8 is public)
  if (a == 10) return false;                                // private
  if (a == 100 && (b & 0xC0) == 64) return false;           // shared address space (CGNAT)
  if (a == 127) return false;                               // loopback
  if (a == 169 && b == 254) return false;                   // link-local
  // Matches b from 16 to 31: 20 & 0xF0 is 16 and is refused, while 32 & 0xF0 is 32 and passes.
  if (a == 172 && (b & 0xF0) == 16) return false;           // private
  if (a == 192 && b == 0 && c == 0) return false;           // protocol assignments
  if (a == 192 && b == 0 && c == 2) return false;           // documentation
  if (a == 192 && b == 168) return false;                   // private
  // Clearing the lowest bit covers both 18 and 19.
  if (a == 198 && (b & 0xFE) == 18) return false;           // benchmarking
  if (a == 198 && b == 51 && c == 100) return false;        // documentation
  if (a == 203 && b == 0 && c == 113) return false;         // documentation
  if (a >= 224) return false;                               // multicast, reserved, broadcast
  return true;
}

bool is_public_ip(const IpAddress& ip) {
  if (!ip.v6) return is_public_ipv4(ip);
  const auto& b = ip.bytes;
  const bool first96Zero = std::all_of(b.begin(), b.begin() + 12, [](uint8_t x) { return x == 0; });
  // The IPv4-mapped form ::ffff:a.b.c.d. It cannot be true together with first96Zero, which needs
  // bytes 10 and 11 to be 0.
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xFF &&
                      b[11] == 0xFF;
  if (first96Zero) {
    // :: and ::1, and the IPv4-compatible form ::a.b.c.d, judged by its IPv4 address.
    const bool unspecifiedOrLoopback = b[12] == 0 && b[13] == 0 && b[14] == 0 && (b[15] == 0 || b[15] == 1);
    if (unspecifiedOrLoopback) return false;
    return is_public_ipv4(IpAddress::v4(b[12], b[13], b[14], b[15]));
  }
  if (mapped) return is_public_ipv4(IpAddress::v4(b[12], b[13], b[14], b[15]));
  // The mask drops the lowest bit, so both 0xFC and 0xFD match.
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local fc00::/7
  // Only the top two bits of the second byte count: fe80 up to febf.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
  if (b[0] == 0xFF) return false;                           // multicast ff00::/8
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation 2001:db8::/32
  return true;
}

// One non-public address is enough for false. An empty list gives true, so check_web_url tests for
// that case itself.
bool all_addrs_public(const std::vector<SocketAddress>& addresses) {
  return std::all_of(addresses.begin(), addresses.end(), [](const SocketAddress& a) { return is_public_ip(a.ip); });
}

// Reads the short numeric forms too: one to four parts, where the last one fills all the bytes
// that remain. "127.1" has two parts, so the 1 fills three bytes and the result is 127.0.0.1.
// Nothing is returned for a host that is not numeric.
std::optional<IpAddress> parse_ipv4_host(std::string_view host) {
  // One final dot marks a fully qualified name and does not change the address.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  std::vector<uint64_t> parts;
  while (true) {
    const auto dot = host.find('.');
    auto value = parse_ipv4_part(host.substr(0, dot));
    if (!value) return std::nullopt;
    parts.push_back(*value);
    // Tested inside the loop, so a long dotted text ends at its fifth part.
    if (parts.size() > 4) return std::nullopt;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // Each part but the last stands for exactly one byte.
    if (parts[i] > 255) return std::nullopt;
    address = (address << 8) | parts[i];
  }
  const size_t lastBytes = 5 - parts.size();
  if (parts.back() >= (1ull << (8 * lastBytes))) return std::nullopt;
  address = (address << (8 * lastBytes)) | parts.back();
  return IpAddress::v4(static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                       static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address));
}

// ---- URLs -------------------------------------------------------------------------------------------

std::optional<WebUrl> parse_web_url(const std::string& text) {
  CurlUrl url;
  if (!url.u) return std::nullopt;
  // Outer blanks go first; blanks inside the text are left for libcurl to judge.
  const std::string trimmed(trim_url_text(text));
  if (curl_url_set(url.u, CURLUPART_URL, trimmed.c_str(), kUrlFlags) != CURLUE_OK) return std::nullopt;
  return read_url(url);
}

std::optional<WebUrl> resolve_web_url(const WebUrl& base, const std::string& reference) {
  CurlUrl url;
  if (!url.u) return std::nullopt;
  if (curl_url_set(url.u, CURLUPART_URL, base.text.c_str(), kUrlFlags) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it against that one, so the base
  // must be set first. With the base path /a/b the reference "c" gives /a/c; an absolute reference
  // replaces the base.
  if (curl_url_set(url.u, CURLUPART_URL, reference.c_str(), kUrlFlags) != CURLUE_OK) return std::nullopt;
  return read_url(url);
}

platform::Resolution system_resolve(const std::string& host, uint16_t port) {
  if (is_bracketed(host)) {
    // An IPv6 literal: the address itself, nothing to look up.
    if (auto ip = platform::parse_ip_text(std::string_view(host).substr(1, host.size() - 2)); ip && ip->v6) {
      return {{SocketAddress{*ip, port}}, std::nullopt};
    }
    // Also the answer for an IPv4 address in brackets, which is no valid host form.
    return {{}, "not an IPv6 address"};
  }
  return platform::resolve_name(host, port);
}

// Gives either the addresses that may be connected to or the reason for refusing. Everything that
// can be judged from the URL itself comes first, so a refused scheme, credential or local name
// causes no lookup.
WebUrlCheck check_web_url(const WebUrl& url, const NameResolver& resolve) {
  auto refuse = [](std::string text) { return WebUrlCheck{{}, std::move(text)}; };
  if (url.scheme != "http" && url.scheme != "https") return refuse("Cuma http/https yang diizinin.");
  if (!url.user.empty() || !url.password.empty()) return refuse("URL nggak boleh berisi credential.");
  if (url.host.empty()) return refuse("URL harus punya host.");

  // Works on a copy: "localhost." means the same host as "localhost", but `url.host` must keep its
  // spelling to match the pin entry with the URL.
  std::string name = lower_ascii(url.host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return refuse("Akses ke localhost ditolak untuk skill web.");
  if (!url.port) return refuse("Port URL nggak valid.");

  std::optional<IpAddress> literal = parse_ipv4_host(url.host);
  if (!literal) literal = platform::parse_ip_text(url.host);
  if (literal) {
    if (!is_public_ip(*literal)) return refuse("Akses ke IP lokal/private ditolak untuk skill web.");
    return {{SocketAddress{*literal, *url.port}}, std::nullopt};
  }

  platform::Resolution found = resolve(url.host, *url.port);
  // The empty list must be caught here, since all_addrs_public would accept it.
  if (found.error || found.addresses.empty()) return refuse("Host gagal di-resolve.");
  // A host with both public and private addresses is refused as a whole, as libcurl may try any
  // address in the list.
  if (!all_addrs_public(found.addresses)) return refuse("Host mengarah ke IP lokal/private; ditolak.");
  // on_open_socket compares the port too, so each entry carries the URL's port whatever the
  // resolver filled in.
  for (auto& a : found.addresses) a.port = *url.port;
  return {std::move(found.addresses), std::nullopt};
}

// ---- the command ------------------------------------------------------------------------------------

CommandAnswer http_get_with(const std::string& urlText, std::optional<uint64_t> maxBytes,
                            std::optional<uint64_t> timeoutMs, const std::optional<std::string>& accept,
                            const NameResolver& resolve) {
  std::optional<WebUrl> url = parse_web_url(urlText);
  if (!url) {
    return fail(has_other_scheme(trim_url_text(urlText)) ? "Cuma http/https yang diizinin." : "URL nggak valid.");
  }
  const uint64_t limit = web_byte_limit(maxBytes);
  const uint64_t timeout = web_time_limit_ms(timeoutMs);
  const std::string acceptText(accept ? trim_ascii(*accept) : std::string_view());
  // A line break in the value would start a new header in the request, so control characters other
  // than tab are refused. An empty text passes and means that no Accept header is sent.
  const bool acceptOk = std::none_of(acceptText.begin(), acceptText.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
  if (!acceptOk) return fail("Header Accept nggak valid.");

  for (int requests = 0;; ++requests) {
    // Tested before sending, so exactly kWebMaxRequests requests can go out: with a value of 3, a
    // redirect from the third response ends here.
    if (requests == kWebMaxRequests) return fail("Terlalu banyak redirect.");
    // Runs for each hop, so a redirect target meets the same rules as the first URL.
    WebUrlCheck vetted = check_web_url(*url, resolve);
    if (vetted.error) return fail(*vetted.error);

    Outcome got = request_once(*url, vetted.addresses, limit, timeout, acceptText);
    if (got.error) return fail(*got.error);
    if (got.ex.redirect) {
      if (!got.ex.location || !is_plain_header_text(*got.ex.location)) return fail("Redirect tanpa Location ditolak.");
      // Relative to the URL that answered, which after the first redirect is no longer the one the
      // caller gave.
      std::optional<WebUrl> next = resolve_web_url(*url, *got.ex.location);
      if (!next) {
        // A target such as "mailto:..." is a URL all right, only of a scheme no skill may fetch.
        return fail(has_other_scheme(trim_url_text(*got.ex.location)) ? "Cuma http/https yang diizinin."
                                                                       : "Redirect URL nggak valid.");
      }
      url = std::move(next);
      continue;
    }
    // An unusable content type is reported as empty text and does not fail the fetch.
    const std::string contentType =
        got.ex.contentType && is_plain_header_text(*got.ex.contentType) ? *got.ex.contentType : std::string();
    nlohmann::ordered_json result;
    // An error status such as 404 is still a successful answer; the caller reads the outcome here.
    result["status"] = static_cast<uint16_t>(got.ex.status);
    result["contentType"] = contentType;
    // The URL of the last hop, in its normalised form.
    result["finalUrl"] = url->text;
    // The body may be binary or cut in the middle of a character, while JSON text must be valid
    // UTF-8.
    result["body"] = sanitize_utf8(got.ex.body);
    result["truncated"] = got.ex.truncated;
    return CommandAnswer::success(std::move(result));
  }
}

CommandAnswer http_get(const std::string& url, std::optional<uint64_t> maxBytes, std::optional<uint64_t> timeoutMs,
                       const std::optional<std::string>& accept) {
#if defined(TAVO_TEST_BUILD)
  if (const char* text = std::getenv("TAVO_TEST_WEB")) {
    WebTestSettings settings = read_web_test_settings(text);
    if (settings.error) return fail("TAVO_TEST_WEB: " + *settings.error);
    // The routes and the CA path go into the shared variables before the request, because its
    // setup and its socket callback read them from there.
    set_web_test_address_map(settings.routes);
    set_web_test_ca_file(settings.caFile);
    return http_get_with(url, maxBytes, timeoutMs, accept, web_test_resolver(settings));
  }
#endif
  return http_get_with(url, maxBytes, timeoutMs, accept, &system_resolve);
}

#if defined(TAVO_TEST_BUILD)
// Replaces the whole map, so routes from an earlier call do not linger.
void set_web_test_address_map(std::map<SocketAddress, SocketAddress> map) {
  std::lock_guard lock(gTestMapMutex);
  gTestMap = std::move(map);
}

void set_web_test_ca_file(std::string path) {
  std::lock_guard lock(gTestMapMutex);
  gTestCaFile = std::move(path);
}

WebTestSettings read_web_test_settings(std::string_view text) {
  WebTestSettings out;
  // Drops what was read so far: a caller gets complete settings or only an error.
  auto refuse = [&out](std::string why) {
    out = WebTestSettings{};
    out.error = std::move(why);
    return out;
  };
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and is
  // refused on the next line.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return refuse("not a JSON object");
  for (const auto& [key, value] : j.items()) {
    if (key == "hosts") {
      if (!value.is_object()) return refuse("hosts: not an object");
      // Makes the table exist even when the object is empty. An empty table knows no host, whereas
      // no table at all leaves lookups to the system.
      out.hosts.emplace();
      for (const auto& [name, answers] : value.items()) {
        if (!answers.is_array()) return refuse("hosts." + name + ": not a list");
        // Stored in lower case to match the lookup in web_test_resolver. A name with an empty list
        // is kept and resolves to no addresses, which check_web_url refuses.
        auto& list = (*out.hosts)[lower_ascii(name)];
        for (const auto& a : answers) {
          const auto ip = a.is_string() ? platform::parse_ip_text(a.get<std::string>()) : std::nullopt;
          if (!ip) return refuse("hosts." + name + ": not an address: " + a.dump());
          list.push_back(*ip);
        }
      }
    } else if (key == "routes") {
      if (!value.is_object()) return refuse("routes: not an object");
      for (const auto& [from, to] : value.items()) {
        const auto source = parse_socket_text(from);
        const auto target = to.is_string() ? parse_socket_text(to.get<std::string>()) : std::nullopt;
        if (!source || !target) return refuse("routes." + from + ": not address:port pairs");
        out.routes[*source] = *target;
      }
    } else if (key == "ca") {
      if (!value.is_string()) return refuse("ca: not a path");
      out.caFile = value.get<std::string>();
    } else {
      // A misspelt key is reported, so a test does not run with a setting silently left out.
      return refuse("unknown key " + key);
    }
  }
  return out;
}

NameResolver web_test_resolver(const WebTestSettings& settings) {
  if (!settings.hosts) return &system_resolve;
  // The table is copied into the resolver, which can therefore outlive `settings`.
  return [hosts = *settings.hosts](const std::string& host, uint16_t port) -> platform::Resolution {
    if (is_bracketed(host)) return system_resolve(host, port);  // a literal, never looked up
    auto it = hosts.find(lower_ascii(host));
    if (it == hosts.end()) return {{}, "not in the test host table"};
    platform::Resolution r;
    for (const auto& ip : it->second) r.addresses.push_back(SocketAddress{ip, port});
    return r;
  };
}
#endif

}  // namespace tavo
