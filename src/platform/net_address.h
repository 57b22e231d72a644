// Internet addresses as numbers: reading and writing their text, moving them in and out of the
// system's socket address records, and the system's name resolution.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // an IPv4 address in the first four

  static IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {false, {a, b, c, d}}; }
  auto operator<=>(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  uint16_t port = 0;
  auto operator<=>(const SocketAddress&) const = default;
};

// The address written in its usual text form: dotted IPv4 ("203.0.113.9") or IPv6 ("2001:db8::1"),
// nothing else (no brackets, no zone, no other IPv4 spellings).
std::optional<IpAddress> parse_ip_text(std::string_view text);
std::string ip_text(const IpAddress& ip);

// The address held by a system socket address record (IPv4 or IPv6), or nothing for another kind.
std::optional<SocketAddress> from_sockaddr(const void* record, size_t length);
// Writes `address` as a system socket address record into `record` (room for `capacity` bytes);
// gives the record's length and its address family, or a length of 0 when it does not fit.
struct SockaddrFill {
  size_t length = 0;
  int family = 0;
};
SockaddrFill to_sockaddr(const SocketAddress& address, void* record, size_t capacity);

// The system's name resolution of `host` for TCP to `port`: every address it answers, in its
// order, or the system's description of the failure.
struct Resolution {
  std::vector<SocketAddress> addresses;
  std::optional<std::string> error;
};
Resolution resolve_name(const std::string& host, uint16_t port);

}  // namespace tavo::platform
