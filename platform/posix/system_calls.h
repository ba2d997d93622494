// The calls in which POSIX systems differ, each behind one function: the
// Linux versions in platform/linux/linux_calls.cpp; the portable ones, for
// macOS, the BSDs and Linux's portable build profile, in
// platform/posix/portable_calls.cpp (with macOS's own calls where it has
// them). Everything else in platform/posix/ is plain POSIX.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace comdrive::sys {

// A folder handle for the *at calls, `name` taken under `dirFd` (an
// absolute name ignores it), a link in its last step refused when
// `noFollow`. Linux's path handles (O_PATH) also walk through a folder the
// server may not read; elsewhere the folder is opened for reading. -1 and
// errno on failure.
int OpenFolderHandle(int dirFd, const char* name, bool noFollow);
// The kernel's own path of an open folder; false where it cannot tell.
bool FolderPath(int fd, std::string& path);
// Renames without ever replacing an entry: 0, or an errno value; ENOTSUP
// where the system or the file system has no such rename.
int RenameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName);
// Room taken for a file's first `size` bytes: 0, or an errno value;
// ENOTSUP where the system or the file system cannot reserve room.
int Reserve(int fd, off_t size);
// The monotonic clock as cheaply as the system reads it (the link reads it
// at almost every step of a transfer; a tick of up to 10 ms is fine).
timespec MonotonicNow();
// A stat's modification time to the nanosecond.
timespec Modified(const struct stat& st);

// A pipe with both ends non-blocking and closed on exec: 0 or -1.
int NonBlockingPipe(int fds[2]);
// Writes to a socket without a SIGPIPE for a peer that went away.
ssize_t SendNoSignal(int fd, const void* data, std::size_t size);
// Keepalive probes after `idle` s of quiet, `count` of them `interval` s
// apart, and unacknowledged data given up as soon, where the system lets
// these be set; the probes alone (at the system's timing) elsewhere.
void KeepAlive(int fd, int idle, int interval, int count);

// Whether a terminal is a pseudo-terminal (no hardware behind it).
bool IsPseudoTerminal(int fd);
// The line error counters a serial driver keeps; false where it keeps none.
struct LineCounters {
  std::uint32_t breaks = 0, framing = 0, overruns = 0, parity = 0, bufferOverruns = 0;
};
bool ReadLineCounters(int fd, LineCounters& out);
// Bit rates outside termios' standard list: whether this system can set
// them, setting one in both directions (0 or an errno value), and reading
// the output rate back (-1 when it cannot be read).
bool AnyRate();
int SetCustomRate(int fd, std::int32_t rate);
std::int32_t CustomRate(int fd);

}  // namespace comdrive::sys
