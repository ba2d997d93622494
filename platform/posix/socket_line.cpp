#include "platform/posix/socket_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_line_name.h"

namespace comdrive {

namespace {

constexpr int kConnectWaitMs = 5000;

// Non-blocking, closed on exec, and without delaying small frames.
void Prepare(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
    Prepare(fd);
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

int AcceptSocketLine(int listener) {
  int fd = accept(listener, nullptr, nullptr);
  if (fd >= 0) Prepare(fd);
  return fd;
}

}  // namespace comdrive
