// POSIX implementation of the address helpers: inet_pton/inet_ntop and getaddrinfo.
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavo::platform {

std::optional<IpAddress> parse_ip_text(std::string_view text) {
  const std::string s(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string ip_text(const IpAddress& ip) {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<SocketAddress> from_sockaddr(const void* record, size_t length) {
  if (!record || length < sizeof(sa_family_t)) return std::nullopt;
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    r.error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    return r;
  }
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (auto s = from_sockaddr(a->ai_addr, a->ai_addrlen)) r.addresses.push_back(*s);
  }
  ::freeaddrinfo(list);
  return r;
}

}  // namespace tavo::platform
