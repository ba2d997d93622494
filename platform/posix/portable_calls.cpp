// The portable versions of the calls behind platform/posix/system_calls.h:
// what macOS, the BSDs and Linux's portable build profile run. macOS's own
// calls are used where it has them.
#include "platform/posix/system_calls.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/param.h>
// IOKit's serial request that sets any rate in both directions ('T', 2,
// taking a speed_t); its header is not part of the C headers.
#define COMDRIVE_SET_ANY_SPEED _IOW('T', 2, speed_t)
#endif

namespace comdrive::sys {

int OpenFolderHandle(int dirFd, const char* name, bool noFollow) {
  // Without path handles a folder is opened for reading: one the server may
  // not read is then refused, not walked through.
  return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

bool FolderPath(int fd, std::string& path) {
#if defined(F_GETPATH)
  char buf[MAXPATHLEN];
  if (fcntl(fd, F_GETPATH, buf) != 0 || buf[0] != '/') return false;
  path = buf;
  return true;
#else
  (void)fd;
  (void)path;
  return false;  // the caller resolves the path it opened
#endif
}

int RenameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) {
#if defined(__APPLE__)
  if (renameatx_np(fromDir, fromName, toDir, toName, RENAME_EXCL) == 0) return 0;
  return errno == ENOTSUP || errno == EINVAL ? ENOTSUP : errno;
#else
  (void)fromDir;
  (void)fromName;
  (void)toDir;
  (void)toName;
  return ENOTSUP;  // the caller links the new name and removes the old
#endif
}

int Reserve(int fd, off_t size) {
#if defined(__APPLE__)
  (void)fd;
  (void)size;
  return ENOTSUP;
#else
  int err = posix_fallocate(fd, 0, size);
  return err == EOPNOTSUPP || err == EINVAL ? ENOTSUP : err;
#endif
}

timespec MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

timespec Modified(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

int NonBlockingPipe(int fds[2]) {
  if (pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return 0;
}

ssize_t SendNoSignal(int fd, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
  return send(fd, data, size, MSG_NOSIGNAL);
#else
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
  return send(fd, data, size, 0);
#endif
}

void KeepAlive(int fd, int idle, int interval, int count) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
#if defined(TCP_KEEPIDLE)
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);  // macOS's name for the idle time
#else
  (void)idle;
#endif
#if defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#else
  (void)interval;
  (void)count;
#endif
}

bool IsPseudoTerminal(int fd) {
  // By the name the system gives the terminal: /dev/pts/N on the BSDs and
  // Linux, /dev/ttysNNN on macOS.
  char name[PATH_MAX];
  if (ttyname_r(fd, name, sizeof name) != 0) return false;
  return std::strncmp(name, "/dev/pts/", 9) == 0 || std::strncmp(name, "/dev/ttys", 9) == 0;
}

bool ReadLineCounters(int, LineCounters&) { return false; }

#if defined(__APPLE__)
bool AnyRate() { return true; }

int SetCustomRate(int fd, std::int32_t rate) {
  speed_t speed = static_cast<speed_t>(rate);
  return ioctl(fd, COMDRIVE_SET_ANY_SPEED, &speed) == 0 ? 0 : errno;
}

std::int32_t CustomRate(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  return static_cast<std::int32_t>(cfgetospeed(&t));  // macOS's speeds are the rates themselves
}
#else
bool AnyRate() { return false; }
int SetCustomRate(int, std::int32_t) { return ENOTSUP; }
std::int32_t CustomRate(int) { return -1; }
#endif

}  // namespace comdrive::sys
