// POSIX implementation of the address helpers: the shared socket-record code and getaddrinfo.
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavo::platform {

#include "platform/net_address_sockets.inc"

Resolution resolve_name(const std::string& host, uint16_t port) {
  Resolution r;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would answer each address several times, once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM only says that a system call failed; the cause is in errno, read before another
    // call can change it.
    r.error = rc == EAI_SYSTEM ? std::string(std::strerror(errno)) : std::string(::gai_strerror(rc));
    return r;
  }
  for (const addrinfo* a = list; a; a = a->ai_next) {
    // Records of other families are dropped, so a successful lookup can still give an empty list.
    if (auto s = from_sockaddr(a->ai_addr, a->ai_addrlen)) r.addresses.push_back(*s);
  }
  ::freeaddrinfo(list);
  return r;
}

}  // namespace tavo::platform
