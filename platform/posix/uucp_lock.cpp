/*
 * Claims a port through a lock file that holds its owner's process number. Taking and querying
 * turn the device path into the same file name, then judge an existing file by the process it
 * names: a dead owner's lock does not count. Taking hands back the lock's path, which release
 * needs later; it stays empty when no lock was taken.
 */
#include "platform/posix/uucp_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comdrive {

// "/dev/pts/3" gives "pts_3", while "/tmp/a/tty7" gives just "tty7".
void UucpLockName(const char* devicePath, char* out, std::size_t size) {
  const char* name = devicePath;
  if (std::strncmp(name, "/dev/", 5) == 0) {
    name += 5;
  } else if (const char* slash = std::strrchr(name, '/')) {
    name = slash + 1;
  }
  std::snprintf(out, size, "%s", name);
  for (char* c = out; *c != '\0'; ++c) {
    if (*c == '/') *c = '_';
  }
}

namespace {

// The process number a lock file names; 0 when it names none.
long LockOwner(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  // A missing file means no lock; any other failure gives -1, so that taking stops instead of
  // removing the file as stale.
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  char text[64] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  // Old-style locks hold the number as a binary int of four bytes.
  if (n == 4 && std::strchr(text, '\n') == nullptr) {
    int binary = 0;
    std::memcpy(&binary, text, 4);
    return binary;
  }
  return std::strtol(text, nullptr, 10);
}

// Signal 0 only tests for existence, and EPERM means the process runs under another user. Numbers
// below 1 would address process groups.
bool Alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

long TakeUucpLock(const char* lockDir, const char* devicePath, char* lockPath, std::size_t size) {
  lockPath[0] = '\0';
  if (lockDir == nullptr || access(lockDir, W_OK) != 0) return 0;
  char name[256];
  UucpLockName(devicePath, name, sizeof name);
  char path[512];
  std::snprintf(path, sizeof path, "%s/LCK..%s", lockDir, name);
  // The second pass follows the removal of a stale file. If another process creates its lock
  // first, O_EXCL fails again and that owner is checked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int len = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
      bool written = write(fd, text, static_cast<std::size_t>(len)) == len;
      close(fd);
      if (!written) {
        unlink(path);
        return -1;
      }
      std::snprintf(lockPath, size, "%s", path);
      return 0;
    }
    if (errno != EEXIST) return -1;
    long owner = LockOwner(path);
    if (owner < 0) return -1;
    if (owner == getpid()) {  // ours already
      std::snprintf(lockPath, size, "%s", path);
      return 0;
    }
    if (Alive(owner)) return owner;
    // Stale: its process is gone.
    if (unlink(path) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

long UucpLockHolder(const char* lockDir, const char* devicePath) {
  if (lockDir == nullptr) return 0;
  char name[256];
  UucpLockName(devicePath, name, sizeof name);
  char path[512];
  std::snprintf(path, sizeof path, "%s/LCK..%s", lockDir, name);
  long owner = LockOwner(path);
  return Alive(owner) ? owner : 0;
}

void ReleaseUucpLock(const char* lockPath) {
  // The owner is read again, so a file that now names another process stays.
  if (lockPath[0] != '\0' && LockOwner(lockPath) == getpid()) unlink(lockPath);
}

const char* SystemLockDirectory() {
  struct stat st {};
  if (stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
  if (stat("/var/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/var/lock";
  return nullptr;
}

}  // namespace comdrive
