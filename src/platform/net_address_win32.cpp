// Windows implementation of the address helpers: the shared socket-record code and GetAddrInfoW.
// Winsock must be started (the HTTP client's global start does it).
#include "platform/net_address.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/wide_text_win32.h"

#include <algorithm>
#include <cstring>

namespace tavo::platform {

#include "platform/net_address_sockets.inc"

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
