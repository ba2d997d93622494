// Sockets on this machine's loopback address for the tests of TCP lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace comdrive::testing {

// A TCP socket bound to 127.0.0.1 on a port the system picks, not yet
// listening (a connection to it is refused until it listens); its port
// goes to `port`. -1 when none could be had.
inline int BoundLoopbackSocket(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

// A port that was free a moment ago.
inline int FreeLoopbackPort() {
  int port = 0;
  int s = BoundLoopbackSocket(port);
  if (s >= 0) close(s);
  return port;
}

}  // namespace comdrive::testing
