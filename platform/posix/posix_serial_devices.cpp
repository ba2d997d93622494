#include "platform/posix/posix_serial_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/line_rate.h"
#include "platform/posix/socket_line.h"
#include "platform/posix/stop_signal.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/terminal_console.h"
#include "platform/process.h"
#include "platform/socket_line_name.h"

namespace comdrive {

namespace {

// "This device has no such control" (a pseudo-terminal has no modem lines)
// is not a refusal.
bool Unsupported(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP; }

tcflag_t SizeFlag(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

bool ModemLinesOff(int fd, int lines) {
  if (ioctl(fd, TIOCMBIC, &lines) == 0) return true;
  return Unsupported(errno);
}

}  // namespace

PosixSerialDevices::~PosixSerialDevices() {
  for (Device& d : devices_) {
    if (d.fd >= 0) Close(d.fd);
  }
}

void PosixSerialDevices::DevicePath(const char* name, char* out, int size) {
  if (std::strlen(name) == 4 && std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
    std::snprintf(out, static_cast<std::size_t>(size), "/dev/ttyS%d", name[3] - '1');
  } else if (std::strlen(name) == 4 && std::strncmp(name, "LPT", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
    std::snprintf(out, static_cast<std::size_t>(size), "/dev/lp%d", name[3] - '1');
  } else {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", name);
  }
}

// Who may use a device that refused us, and the remedy that fits: joining
// its group helps only where the group is not root's own.
static const char* AccessHint(const char* path, char* out, std::size_t size) {
  struct stat st {};
  if (stat(path, &st) != 0) return "";
  char mode[11] = "----------";
  if (S_ISCHR(st.st_mode)) mode[0] = 'c';
  const char bits[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    if (st.st_mode & (0400 >> i)) mode[i + 1] = bits[i];
  }
  const passwd* owner = getpwuid(st.st_uid);
  const group* grp = getgrgid(st.st_gid);
  char ownerName[32];
  char groupName[32];
  std::snprintf(ownerName, sizeof ownerName, "%s", owner != nullptr ? owner->pw_name : "");
  if (owner == nullptr) std::snprintf(ownerName, sizeof ownerName, "%u", static_cast<unsigned>(st.st_uid));
  std::snprintf(groupName, sizeof groupName, "%s", grp != nullptr ? grp->gr_name : "");
  if (grp == nullptr) std::snprintf(groupName, sizeof groupName, "%u", static_cast<unsigned>(st.st_gid));
  if (st.st_gid != 0 && (st.st_mode & 0060) != 0) {
    std::snprintf(out, size, "; it belongs to %s:%s (%s): sudo usermod -aG %s $USER, then log in again", ownerName,
                  groupName, mode, groupName);
  } else {
    std::snprintf(out, size,
                  "; it belongs to %s:%s (%s), so joining a group cannot help: give it a group with a udev rule "
                  "(GROUP=\"dialout\", MODE=\"0660\"), or run comdrive as %s",
                  ownerName, groupName, mode, ownerName);
  }
  return out;
}

// One line: the device, what failed, the system's reason and the usual
// remedy where there is one.
void PosixSerialDevices::Fail(const char* what, int err) {
  peerClosed_ = false;
  const char* hint = "";
  char access[320];
  if (err == EACCES || err == EPERM) {
    hint = AccessHint(path_, access, sizeof access);
  } else if (err == EWOULDBLOCK) {
    hint = "; another program (or another comdrive) holds its lock (flock): close it first";
  } else if (err == EBUSY) {
    hint = "; another program holds the port for its exclusive use (TIOCEXCL): close it first";
  } else if (err == ENOTTY) {
    hint = "; give a serial device, or -str to use it as a plain stream";
  }
  std::snprintf(failure_, sizeof failure_, "%s: %s: %s%s", path_, what, std::strerror(err), hint);
}

PosixSerialDevices::Device* PosixSerialDevices::Find(std::int32_t handle) {
  if (handle < 0) return nullptr;
  for (Device& d : devices_) {
    if (d.fd == handle) return &d;
  }
  return nullptr;
}

std::int32_t PosixSerialDevices::Open(const char* name) {
  Device* slot = nullptr;
  for (Device& d : devices_) {
    if (d.fd < 0) {
      slot = &d;
      break;
    }
  }
  failure_[0] = '\0';
  note_[0] = '\0';
  DevicePath(name, path_, sizeof path_);
  const char* path = path_;
  if (slot == nullptr) {
    Fail("cannot open", EMFILE);
    return kInvalidHandle;
  }
  if (IsSocketLineName(path)) {
    bool listening = false;
    const char* what = "cannot open";
    int fd = OpenSocketLine(path, listening, what);
    if (fd < 0) {
      Fail(what, errno);
      return kInvalidHandle;
    }
    *slot = Device{};
    slot->fd = fd;
    slot->socket = true;
    slot->listening = listening;
    return fd;
  }
  // Non-blocking: the open never waits for carrier, and transfers take what
  // is there; waiting is done by Wait, which also watches keys and stops.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot open", errno);
    return kInvalidHandle;
  }
  // Exclusive use: the lock stops every other process that asks (root
  // included); TIOCEXCL also stops those that do not ask.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Fail("in use", errno == EWOULDBLOCK ? EWOULDBLOCK : errno);
    close(fd);
    return kInvalidHandle;
  }
  // Dial-out programs look for a lock file rather than the locks above; a
  // pseudo-terminal is no shared port and gets none.
  char lockPath[512] = "";
  if (!sys::IsPseudoTerminal(fd)) {
    long owner = TakeUucpLock(lockDir_, path, lockPath, sizeof lockPath);
    if (owner != 0) {
      if (owner > 0) {
        char name[256];
        UucpLockName(path, name, sizeof name);
        std::snprintf(failure_, sizeof failure_,
                      "%s: in use: locked by process %ld (%s/LCK..%s); that program holds the port: close it first",
                      path, owner, lockDir_, name);
      } else {
        Fail("cannot take its lock file", errno);
      }
      close(fd);
      return kInvalidHandle;
    }
  }
  ioctl(fd, TIOCEXCL);
  *slot = Device{};
  slot->fd = fd;
  std::memcpy(slot->lockPath, lockPath, sizeof lockPath);
  // Settings found at open come back at close, so a port is left as it was.
  slot->savedKnown = tcgetattr(fd, &slot->saved) == 0;
  AskLowLatency(*slot, path);
  TakeErrorWord(fd);  // the first report counts from the open
  return fd;
}

// A reply must not wait in a USB adapter for its latency timer: the port
// is put in low-latency mode where its driver offers one, and the adapter's
// timer set to its least; both are left as found at close. Where neither
// can be had, the operator is told how to set it for good.
void PosixSerialDevices::AskLowLatency(Device& d, const char* path) {
  int err = 0;
  if (tuning_->LowLatency(d.fd) == 0) {
    err = tuning_->SetLowLatency(d.fd, true);
    d.lowLatencySet = err == 0;
  }
  int timer = tuning_->LatencyTimer(d.fd);
  if (timer > 1) {
    int timerErr = tuning_->SetLatencyTimer(d.fd, 1);
    if (timerErr == 0) {
      d.timerSaved = timer;
      err = 0;
    } else if (err == 0) {
      err = timerErr;
    }
  }
  if (err != 0) {
    char now[32] = "";
    if (timer > 1) std::snprintf(now, sizeof now, " (%d ms)", timer);
    std::snprintf(note_, sizeof note_,
                  "%s: cannot put the port in low-latency mode (%s); replies may wait in a USB adapter up to its "
                  "latency timer%s: set it for good with setserial %s low_latency or a udev rule",
                  path, std::strerror(err), now, path);
  }
}

bool PosixSerialDevices::ApplySettings(std::int32_t handle, const LineSettings& s) {
  Device* d = Find(handle);
  if (d == nullptr) return false;
  if (d->socket) return true;  // no line settings: the program that asked for them says so
  int fd = d->fd;
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    Fail("cannot configure", errno);
    return false;
  }
  cfmakeraw(&t);
  // A pseudo-terminal always runs 8 data bits without a parity bit, and
  // asking it for more makes the request fail as a whole; the odd/even
  // choice and input checking are still recorded.
  bool framed = !sys::IsPseudoTerminal(fd);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  t.c_cflag |= (framed ? SizeFlag(s.dataBits) : CS8) | CREAD | CLOCAL;
  if (s.parity == 1 || s.parity == 2) {
    t.c_cflag |= (framed ? PARENB : 0) | (s.parity == 1 ? PARODD : 0);
    // Checked on input, but a damaged byte is still handed on (no IGNPAR,
    // no PARMRK): the frame checksum is what rejects it.
    t.c_iflag |= INPCK;
  }
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  // termios has one switch for both directions of hardware flow control, so
  // either flag turns on CTS output control and RTS input handshake.
  if (s.ctsFlow || s.rtsHandshake) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t speed = StandardSpeed(s.baudRate);
  bool custom = speed == B0;
  if (!custom) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    Fail("line settings refused", errno);
    return false;
  }
  if (int err = custom ? sys::SetCustomRate(fd, s.baudRate) : 0; err != 0) {
    Fail(err == ENOTSUP ? "bit rate refused (this system sets only the standard rates, 110 to 115200)"
                        : "bit rate refused",
         err);
    return false;
  }

  // Read back: a setting the driver quietly dropped is a failed configuration.
  termios back{};
  const tcflag_t kLineBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  bool same = tcgetattr(fd, &back) == 0 && (back.c_cflag & kLineBits) == (t.c_cflag & kLineBits) &&
              (back.c_iflag & INPCK) == (t.c_iflag & INPCK) &&
              (custom ? LineRate(fd) == s.baudRate : cfgetospeed(&back) == speed);
  if (!same) {
    Fail("the driver did not keep the line settings", EINVAL);
    return false;
  }

  // The kernel raises DTR and RTS when a rate is set, so the lines are
  // lowered after the last termios change.
  int off = TIOCM_DTR | (s.rtsHandshake ? 0 : TIOCM_RTS);
  if (!ModemLinesOff(fd, off)) {
    Fail("cannot lower DTR/RTS", errno);
    return false;
  }
  return true;
}

bool PosixSerialDevices::ApplyTimeouts(std::int32_t handle, const LineTimeouts&) {
  // The descriptor never blocks; the time-outs are kept by the channel
  // table, which waits through Wait.
  return Find(handle) != nullptr;
}

// A listening line takes the client that is waiting, if one is and its
// address is allowed; one that is not is closed at once.
bool PosixSerialDevices::AcceptWaiting(Device& d) {
  if (!d.listening || d.conn >= 0) return d.conn >= 0 || !d.listening;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    int fd = AcceptSocketLine(d.fd, peer, text, sizeof text);
    if (fd < 0) return false;
    if (rules_.Allows(peer)) {
      d.conn = fd;
      return true;
    }
    close(fd);
    d.refused.Note(false, text);
  }
}

bool PosixSerialDevices::ClientEnded(Device& d) {
  char byte = 0;
  ssize_t r = recv(d.conn, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool PosixSerialDevices::RefuseWaiting(Device& d) {
  bool any = false;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    int fd = AcceptSocketLine(d.fd, peer, text, sizeof text);
    if (fd < 0) return any;
    // Closed without reading: its bytes, if it sent any, are never carried out.
    close(fd);
    any = true;
    d.refused.Note(rules_.Allows(peer), text);
  }
}

bool PosixSerialDevices::TakeRefusals(std::int32_t handle, LineRefusals& out) {
  Device* d = Find(handle);
  return d != nullptr && d->refused.Take(out);
}

bool PosixSerialDevices::ListensBeyondLoopback(std::int32_t handle) {
  Device* d = Find(handle);
  return d != nullptr && d->listening && comdrive::ListensBeyondLoopback(d->fd);
}

// The client of a listening line went: the line stays, for the next one.
int PosixSerialDevices::EndClient(Device& d, int err) {
  close(d.conn);
  d.conn = -1;
  if (err == 0) return kClientClosed;
  Fail("lost its client", err);
  return kClientLost;
}

int PosixSerialDevices::ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) {
  Device* d = Find(handle);
  if (d == nullptr) return -1;
  if (!AcceptWaiting(*d)) return 0;
  for (;;) {
    ssize_t n = read(IoFd(*d), buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (d->listening) return EndClient(*d, n == 0 ? 0 : errno);
    // End of file (the other side hung up) or an error (an adapter unplugged).
    Fail(n == 0 ? "hung up" : "failed", n == 0 ? EPIPE : errno);
    peerClosed_ = n == 0 && d->socket;
    return -1;
  }
}

int PosixSerialDevices::WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) {
  Device* d = Find(handle);
  if (d == nullptr) return -1;
  if (!AcceptWaiting(*d)) return 0;
  for (;;) {
    // A socket whose client went away must fail the write, not end us.
    ssize_t n = d->socket ? sys::SendNoSignal(IoFd(*d), buffer, static_cast<std::size_t>(size))
                          : write(d->fd, buffer, static_cast<std::size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (d->listening) return EndClient(*d, errno == EPIPE ? 0 : errno);
    Fail("failed", errno);
    return -1;
  }
}

unsigned PosixSerialDevices::Wait(std::int32_t handle, unsigned want, int timeoutMs) {
  Device* d = Find(handle);
  pollfd p[4];
  int n = 0;
  int line = -1;
  int newcomers = -1;
  bool awaitingClient = false;
  if (d != nullptr && want != 0) {
    line = n;
    short events = static_cast<short>(((want & kWaitLineIn) ? POLLIN : 0) | ((want & kWaitLineOut) ? POLLOUT : 0));
    // A listening line without a client waits for one to connect; with
    // one, a connection that comes meanwhile is refused at once.
    awaitingClient = IoFd(*d) < 0;
    p[n++] = pollfd{awaitingClient ? d->fd : IoFd(*d), awaitingClient ? short{POLLIN} : events, 0};
    if (d->listening && !awaitingClient) {
      newcomers = n;
      p[n++] = pollfd{d->fd, POLLIN, 0};
    }
  }
  int keyFd = console_ != nullptr ? console_->KeyFd() : -1;
  if (keyFd >= 0) p[n++] = pollfd{keyFd, POLLIN, 0};
  int stopFd = StopWakeFd();
  if (stopFd >= 0) p[n++] = pollfd{stopFd, POLLIN, 0};
  if (StopPending()) return kWaitAttention;
  // A signal ends the wait early (a stop also writes to the stop pipe); the
  // caller waits again for what is left of its time-out.
  int r = poll(p, static_cast<nfds_t>(n), timeoutMs < 0 ? -1 : timeoutMs);
  if (StopPending()) return kWaitAttention;
  if (r <= 0) return 0;
  unsigned events = 0;
  for (int i = 0; i < n; ++i) {
    short re = p[i].revents;
    if (re == 0) continue;
    if (i == newcomers) {
      // A newcomer that met the served client's end in the same wait came
      // after it: it is the next client, taken once the end is read.
      if (!ClientEnded(*d) && RefuseWaiting(*d)) events |= kWaitAttention;
    } else if (i == line && awaitingClient) {
      // The client is taken here, so a refused one is told at once.
      int before = d->refused.notAllowed;
      if (AcceptWaiting(*d)) events |= kWaitLineIn;
      if (d->refused.notAllowed != before) events |= kWaitAttention;
    } else if (i == line) {
      if (re & POLLIN) events |= kWaitLineIn;
      if (re & POLLOUT) events |= kWaitLineOut;
      if ((re & (POLLHUP | POLLERR)) && d->socket) {
        events |= kWaitLineIn;  // the peer went: the read that follows says how
      } else if (re & (POLLHUP | POLLERR | POLLNVAL)) {
        events |= kWaitLineDown;
        Fail((re & POLLHUP) ? "hung up" : "failed", (re & POLLHUP) ? EPIPE : EIO);
      }
    } else {
      events |= kWaitAttention;  // a key, or the stop pipe
    }
  }
  return events;
}

void PosixSerialDevices::DiscardInput(std::int32_t handle) {
  Device* d = Find(handle);
  if (d == nullptr) return;
  if (!d->socket) tcflush(d->fd, TCIFLUSH);
  // A device that is no terminal has no queue to flush: read it empty.
  std::uint8_t sink[4096];
  for (std::size_t dropped = 0; dropped < kMostDiscarded;) {
    std::int32_t n = ReadSome(handle, sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

void PosixSerialDevices::Close(std::int32_t handle) {
  Device* d = Find(handle);
  if (d == nullptr) return;
  if (d->savedKnown) tcsetattr(d->fd, TCSANOW, &d->saved);
  if (d->lowLatencySet) tuning_->SetLowLatency(d->fd, false);
  if (d->timerSaved > 0) tuning_->SetLatencyTimer(d->fd, d->timerSaved);
  if (!d->socket) ioctl(d->fd, TIOCNXCL);
  if (d->conn >= 0) close(d->conn);
  close(d->fd);
  ReleaseUucpLock(d->lockPath);
  *d = Device{};
}

std::uint32_t PosixSerialDevices::TakeErrorWord(std::int32_t handle) {
  Device* d = Find(handle);
  if (d == nullptr) return 0;
  sys::LineCounters counters;
  if (!sys::ReadLineCounters(d->fd, counters)) return 0;
  const std::uint32_t now[5] = {counters.breaks, counters.framing, counters.overruns, counters.parity,
                                counters.bufferOverruns};
  const std::uint32_t bits[5] = {kErrBreak, kErrFrame, kErrOverrun, kErrParity, kErrRxOver};
  std::uint32_t word = 0;
  for (int i = 0; i < 5; ++i) {
    if (d->countersKnown && now[i] != d->counters[i]) word |= bits[i];
    d->counters[i] = now[i];
  }
  d->countersKnown = true;
  return word;
}

}  // namespace comdrive
