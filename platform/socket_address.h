// A socket's address as the peer rules hold it, on both systems: 16 bytes
// (an IPv4 address mapped into IPv6) and the port.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "platform/peer_rules.h"

namespace comdrive {

// False for an address of another family.
inline bool AddressOf(const sockaddr_storage& a, PeerAddress& out, int& port) {
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, &v4.sin_addr, 4);
    port = ntohs(v4.sin_port);
    return true;
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::memcpy(out, &v6.sin6_addr, 16);
    port = ntohs(v6.sin6_port);
    return true;
  }
  return false;
}

}  // namespace comdrive
