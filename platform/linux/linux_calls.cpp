// Linux's calls behind platform/posix/system_calls.h.
#include "platform/posix/system_calls.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace comdrive::sys {

int OpenFolderHandle(int dirFd, const char* name, bool noFollow) {
  // O_NOFOLLOW with O_PATH opens a link itself, which O_DIRECTORY refuses.
  return openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

// The kernel shows an open descriptor as a link under /proc/self/fd, and reading that link gives
// the folder's present path, even after a rename. On false, path is left as it was.
bool FolderPath(int fd, std::string& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  // A descriptor that is no file, such as a pipe, reads as text without a leading slash. readlink
  // adds no terminator, so the length is passed on to assign.
  if (n <= 0 || buf[0] != '/') return false;
  path.assign(buf, static_cast<std::size_t>(n));
  return true;
}

int RenameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) {
  if (renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0) return 0;
  // A filesystem without the flag gives EINVAL and a kernel without the call ENOSYS; both become
  // ENOTSUP, while a name already taken stays EEXIST.
  return errno == EINVAL || errno == ENOSYS ? ENOTSUP : errno;
}

int Reserve(int fd, off_t size) {
  // posix_fallocate returns its error number and does not set errno.
  int err = posix_fallocate(fd, 0, size);
  return err == EOPNOTSUPP || err == EINVAL ? ENOTSUP : err;
}

timespec MonotonicNow() {
  // The coarse clock is read from memory, without a system call.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts;
}

timespec Modified(const struct stat& st) { return st.st_mtim; }

int NonBlockingPipe(int fds[2]) { return pipe2(fds, O_CLOEXEC | O_NONBLOCK); }

// Without MSG_NOSIGNAL, sending to a closed peer raises SIGPIPE, which by default ends the
// process; with it the call fails with EPIPE.
ssize_t SendNoSignal(int fd, const void* data, std::size_t size) { return send(fd, data, size, MSG_NOSIGNAL); }

void KeepAlive(int fd, int idle, int interval, int count) {
  int one = 1;
  // Keepalive probes watch an idle line; this timeout bounds sent data that stays unacknowledged,
  // over the same span. Idle 60, interval 10 and count 5 give 110000 ms.
  unsigned userTimeoutMs = static_cast<unsigned>(idle + interval * count) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  // Unix 98 pseudo-terminal slaves, and the old BSD-style ones.
  unsigned m = major(st.st_rdev);
  return (m >= 136 && m <= 143) || m == 3;
}

bool ReadLineCounters(int fd, LineCounters& out) {
  // The counts are running totals, so new errors show as the difference between two readings.
  serial_icounter_struct icount{};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
  out.breaks = static_cast<std::uint32_t>(icount.brk);
  out.framing = static_cast<std::uint32_t>(icount.frame);
  out.overruns = static_cast<std::uint32_t>(icount.overrun);
  out.parity = static_cast<std::uint32_t>(icount.parity);
  out.bufferOverruns = static_cast<std::uint32_t>(icount.buf_overrun);
  return true;
}

}  // namespace comdrive::sys
