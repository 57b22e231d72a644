// Windows implementation of the address helpers: InetPton/InetNtop and GetAddrInfoW. Winsock must
// be started (the HTTP client's global start does it).
#include "platform/net_address.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/wide_text_win32.h"

#include <algorithm>
#include <cstring>

namespace tavo::platform {

std::optional<IpAddress> parse_ip_text(std::string_view text) {
  const std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string ip_text(const IpAddress& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<SocketAddress> from_sockaddr(const void* record, size_t length) {
  if (!record || length < sizeof(ADDRESS_FAMILY)) return std::nullopt;
  sockaddr_storage ss{};
  std::memcpy(&ss, record, std::min(length, sizeof ss));
  SocketAddress out;
  if (ss.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(out.ip.bytes.data(), &in->sin_addr, 4);
    out.port = ntohs(in->sin_port);
    return out;
  }
  if (ss.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    out.ip.v6 = true;
    std::memcpy(out.ip.bytes.data(), &in6->sin6_addr, 16);
    out.port = ntohs(in6->sin6_port);
    return out;
  }
  return std::nullopt;
}

SockaddrFill to_sockaddr(const SocketAddress& address, void* record, size_t capacity) {
  if (address.ip.v6) {
    if (capacity < sizeof(sockaddr_in6)) return {};
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    std::memcpy(&in6.sin6_addr, address.ip.bytes.data(), 16);
    std::memcpy(record, &in6, sizeof in6);
    return {sizeof in6, AF_INET6};
  }
  if (capacity < sizeof(sockaddr_in)) return {};
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(address.port);
  std::memcpy(&in.sin_addr, address.ip.bytes.data(), 4);
  std::memcpy(record, &in, sizeof in);
  return {sizeof in, AF_INET};
}

Resolution resolve_name(const std::string& host, uint16_t port) {
  Resolution r;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  const std::wstring service = std::to_wstring(port);
  const int rc = GetAddrInfoW(win32::widen(host).c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    r.error = win32::error_text(static_cast<DWORD>(rc));
    return r;
  }
  for (const ADDRINFOW* a = list; a; a = a->ai_next) {
    if (auto s = from_sockaddr(a->ai_addr, a->ai_addrlen)) r.addresses.push_back(*s);
  }
  FreeAddrInfoW(list);
  return r;
}

}  // namespace tavo::platform
