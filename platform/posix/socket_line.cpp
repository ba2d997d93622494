#include "platform/posix/socket_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/system_calls.h"
#include "platform/socket_address.h"
#include "platform/socket_line_name.h"

namespace comdrive {

namespace {

constexpr int kConnectWaitMs = 5000;

// A peer gone without a word (a suspended virtual machine, a pulled
// cable) is found by keepalive probes: after 30 s of quiet, six probes
// 5 s apart, about a minute in all; unacknowledged data gives up as soon.
// COMDRIVE_TEST_KEEPALIVE (seconds of quiet, probes 1 s apart) is for
// tests that cannot wait a minute.
void KeepAlive(int fd) {
  int idle = 30;
  int interval = 5;
  int count = 6;
  if (const char* test = std::getenv("COMDRIVE_TEST_KEEPALIVE"); test != nullptr && std::atoi(test) > 0) {
    idle = std::atoi(test);
    interval = 1;
    count = 3;
  }
  sys::KeepAlive(fd, idle, interval, count);
}

// Non-blocking, closed on exec, and without delaying small frames; a
// connection also probed for a peer that went without a word.
void Prepare(int fd, bool connection) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connection) KeepAlive(fd);
}

int Fail(int err, const char*& what, const char* step) {
  what = step;
  errno = err;
  return -1;
}

}  // namespace

int OpenSocketLine(const char* name, bool& listening, const char*& what) {
  std::string host;
  std::string port;
  if (!SplitSocketLineName(name, listening, host, port)) return Fail(EINVAL, what, "expected tcp:HOST:PORT");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = listening ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return Fail(EINVAL, what, "cannot resolve the address");
  }
  int fd = -1;
  int err = 0;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    Prepare(fd, !listening);
    if (listening) {
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) break;
      what = "cannot listen";
    } else {
      int r = connect(fd, a->ai_addr, a->ai_addrlen);
      if (r != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (poll(&p, 1, kConnectWaitMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0) {
          r = soErr == 0 ? 0 : -1;
          errno = soErr != 0 ? soErr : ETIMEDOUT;
        } else {
          errno = ETIMEDOUT;
        }
      }
      if (r == 0) break;
      what = "cannot connect";
    }
    err = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    errno = err;
    return -1;
  }
  return fd;
}

int AcceptSocketLine(int listener, PeerAddress& peer, char* text, int size) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  int fd = accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
  if (fd < 0) return -1;
  Prepare(fd, true);
  int port = 0;
  if (!AddressOf(from, peer, port)) std::memset(peer, 0, sizeof peer);
  char address[64];
  FormatPeerAddress(peer, address, sizeof address);
  std::snprintf(text, static_cast<std::size_t>(size), from.ss_family == AF_INET6 && std::strchr(address, ':') != nullptr
                ? "[%s]:%d" : "%s:%d", address, port);
  return fd;
}

bool ListensBeyondLoopback(int listener) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  PeerAddress address{};
  int port = 0;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || !AddressOf(bound, address, port)) {
    return true;
  }
  return !IsLoopbackAddress(address);
}

}  // namespace comdrive
