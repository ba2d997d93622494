// Sockets on this machine's loopback address for the tests of TCP lines.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/link_harness.h"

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

// A client of a TCP line: connects to the server's port and exchanges
// frames with it.
struct TcpPeer {
  int fd = -1;
  TcpPeer() = default;
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;
  ~TcpPeer() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // From `source` (another loopback address, as 127.0.0.2) when given.
  bool Connect(int port, int timeoutMs, const char* source = nullptr) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      close(fd);
      fd = -1;
      usleep(50 * 1000);
    }
    return false;
  }
  // True when the server closed the connection without a byte in reply
  // to `request`, within `timeoutMs`.
  bool TurnedAway(const Bytes& request, int timeoutMs = 10000) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    std::uint8_t byte = 0;
    return read(fd, &byte, 1) <= 0;
  }
  Reply Exchange(const Bytes& request, int timeoutMs = 5000) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return Reply{};
    Bytes got;
    auto start = std::chrono::steady_clock::now();
    Reply r;
    while (!DecodeFrame(got.data(), got.size(), r)) {
      pollfd p{fd, POLLIN, 0};
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) return Reply{};
      if (poll(&p, 1, 100) <= 0) continue;
      std::uint8_t buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return Reply{};
      got.insert(got.end(), buf, buf + n);
    }
    return r;
  }
};

// The emulator's side of a TCP line: a socket bound on the loopback address
// that listens when told to, and takes the server's connection.
struct EmulatorPort {
  int fd = -1;
  int port = 0;
  EmulatorPort() { fd = BoundLoopbackSocket(port); }
  ~EmulatorPort() {
    if (fd >= 0) close(fd);
  }
  EmulatorPort(const EmulatorPort&) = delete;
  EmulatorPort& operator=(const EmulatorPort&) = delete;
  std::string Device() const { return "--device=tcp:127.0.0.1:" + std::to_string(port); }
  // Listens, and returns the connection that comes within `timeoutMs`
  // (-1: none).
  int Accept(int timeoutMs = 10000) {
    if (listen(fd, 1) != 0) return -1;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 ? accept(fd, nullptr, nullptr) : -1;
  }
};

}  // namespace comdrive::testing
