#include "platform/posix/tty_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/line_rate.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/uucp_lock.h"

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

// Who may use a device that refused us, and the remedy that fits: joining
// its group helps only where the group is not root's own.
const char* AccessHint(const char* path, char* out, std::size_t size) {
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

// A failure on a terminal device, with the usual remedy where there is one.
void FailOn(LineReport& report, const char* what, int err) {
  const char* hint = "";
  char access[320];
  if (err == EACCES || err == EPERM) {
    hint = AccessHint(report.path, access, sizeof access);
  } else if (err == EWOULDBLOCK) {
    hint = "; another program (or another comdrive) holds its lock (flock): close it first";
  } else if (err == EBUSY) {
    hint = "; another program holds the port for its exclusive use (TIOCEXCL): close it first";
  } else if (err == ENOTTY) {
    hint = "; give a serial device, or -str to use it as a plain stream";
  }
  report.Fail(what, err, hint);
}

}  // namespace

void TtyLine::Fail(const char* what, int err) { FailOn(report_, what, err); }

std::unique_ptr<PosixLine> TtyLine::Open(const char* path, const char* lockDir, PortTuning& tuning,
                                         LineReport& report) {
  // Non-blocking: the open never waits for carrier, and transfers take what
  // is there; waiting is done by the devices' wait, which also watches keys
  // and stops.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    FailOn(report, "cannot open", errno);
    return nullptr;
  }
  // Exclusive use: the lock stops every other process that asks (root
  // included); TIOCEXCL also stops those that do not ask.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FailOn(report, "in use", errno);
    close(fd);
    return nullptr;
  }
  // Dial-out programs look for a lock file rather than the locks above; a
  // pseudo-terminal is no shared port and gets none.
  char lockPath[512] = "";
  if (!sys::IsPseudoTerminal(fd)) {
    long owner = TakeUucpLock(lockDir, path, lockPath, sizeof lockPath);
    if (owner != 0) {
      if (owner > 0) {
        char name[256];
        UucpLockName(path, name, sizeof name);
        std::snprintf(report.failure, sizeof report.failure,
                      "%s: in use: locked by process %ld (%s/LCK..%s); that program holds the port: close it first",
                      path, owner, lockDir, name);
      } else {
        FailOn(report, "cannot take its lock file", errno);
      }
      close(fd);
      return nullptr;
    }
  }
  ioctl(fd, TIOCEXCL);
  std::unique_ptr<TtyLine> line(new TtyLine(fd, tuning, report));
  std::memcpy(line->lockPath_, lockPath, sizeof lockPath);
  // Settings found at open come back at close, so a port is left as it was.
  line->savedKnown_ = tcgetattr(fd, &line->saved_) == 0;
  line->AskLowLatency();
  line->TakeLineErrors();  // the first report counts from the open
  return line;
}

TtyLine::~TtyLine() {
  if (savedKnown_) tcsetattr(fd_, TCSANOW, &saved_);
  if (lowLatencySet_) tuning_.SetLowLatency(fd_, false);
  if (timerSaved_ > 0) tuning_.SetLatencyTimer(fd_, timerSaved_);
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  ReleaseUucpLock(lockPath_);
}

// A reply must not wait in a USB adapter for its latency timer: the port
// is put in low-latency mode where its driver offers one, and the adapter's
// timer set to its least; both are left as found at close. Where neither
// can be had, the operator is told how to set it for good.
void TtyLine::AskLowLatency() {
  int err = 0;
  if (tuning_.LowLatency(fd_) == 0) {
    err = tuning_.SetLowLatency(fd_, true);
    lowLatencySet_ = err == 0;
  }
  int timer = tuning_.LatencyTimer(fd_);
  if (timer > 1) {
    int timerErr = tuning_.SetLatencyTimer(fd_, 1);
    if (timerErr == 0) {
      timerSaved_ = timer;
      err = 0;
    } else if (err == 0) {
      err = timerErr;
    }
  }
  if (err != 0) {
    char now[32] = "";
    if (timer > 1) std::snprintf(now, sizeof now, " (%d ms)", timer);
    const char* path = report_.path;
    // A note cut short at its end still tells what to do.
    [[maybe_unused]] int length = std::snprintf(report_.note, sizeof report_.note,
                  "%s: cannot put the port in low-latency mode (%s); replies may wait in a USB adapter up to its "
                  "latency timer%s: set it for good with setserial %s low_latency or a udev rule",
                  path, std::strerror(err), now, path);
  }
}

bool TtyLine::ApplySettings(const LineSettings& s) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    Fail("cannot configure", errno);
    return false;
  }
  cfmakeraw(&t);
  // A pseudo-terminal always runs 8 data bits without a parity bit, and
  // asking it for more makes the request fail as a whole; the odd/even
  // choice and input checking are still recorded.
  bool framed = !sys::IsPseudoTerminal(fd_);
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
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    Fail("line settings refused", errno);
    return false;
  }
  if (int err = custom ? sys::SetCustomRate(fd_, s.baudRate) : 0; err != 0) {
    Fail(err == ENOTSUP ? "bit rate refused (this system sets only the standard rates, 110 to 115200)"
                        : "bit rate refused",
         err);
    return false;
  }

  // Read back: a setting the driver quietly dropped is a failed configuration.
  termios back{};
  const tcflag_t kLineBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
  bool same = tcgetattr(fd_, &back) == 0 && (back.c_cflag & kLineBits) == (t.c_cflag & kLineBits) &&
              (back.c_iflag & INPCK) == (t.c_iflag & INPCK) &&
              (custom ? LineRate(fd_) == s.baudRate : cfgetospeed(&back) == speed);
  if (!same) {
    Fail("the driver did not keep the line settings", EINVAL);
    return false;
  }

  // The kernel raises DTR and RTS when a rate is set, so the lines are
  // lowered after the last termios change.
  int off = TIOCM_DTR | (s.rtsHandshake ? 0 : TIOCM_RTS);
  if (!ModemLinesOff(fd_, off)) {
    Fail("cannot lower DTR/RTS", errno);
    return false;
  }
  return true;
}

int TtyLine::ReadSome(std::uint8_t* buffer, int size) {
  for (;;) {
    ssize_t n = read(fd_, buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // End of file (the other side hung up) or an error (an adapter unplugged).
    Fail(n == 0 ? "hung up" : "failed", n == 0 ? EPIPE : errno);
    return -1;
  }
}

int TtyLine::WriteSome(const std::uint8_t* buffer, int size) {
  for (;;) {
    ssize_t n = write(fd_, buffer, static_cast<std::size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Fail("failed", errno);
    return -1;
  }
}

int TtyLine::Watch(unsigned want, pollfd* out) {
  out[0] = pollfd{fd_, static_cast<short>(((want & kWaitLineIn) ? POLLIN : 0) | ((want & kWaitLineOut) ? POLLOUT : 0)),
                  0};
  return 1;
}

unsigned TtyLine::Seen(const pollfd* watched) {
  short re = watched[0].revents;
  unsigned events = 0;
  if (re & POLLIN) events |= kWaitLineIn;
  if (re & POLLOUT) events |= kWaitLineOut;
  if (re & (POLLHUP | POLLERR | POLLNVAL)) {
    events |= kWaitLineDown;
    Fail((re & POLLHUP) ? "hung up" : "failed", (re & POLLHUP) ? EPIPE : EIO);
  }
  return events;
}

void TtyLine::DiscardInput() {
  tcflush(fd_, TCIFLUSH);
  // A device that is no terminal (stream mode) has no queue to flush.
  OpenLine::DiscardInput();
}

std::uint32_t TtyLine::TakeLineErrors() {
  sys::LineCounters counters;
  if (!sys::ReadLineCounters(fd_, counters)) return 0;
  const std::uint32_t now[5] = {counters.breaks, counters.framing, counters.overruns, counters.parity,
                                counters.bufferOverruns};
  const std::uint32_t bits[5] = {kLineBreak, kLineFraming, kLineOverrun, kLineParity, kLineInputOverflow};
  std::uint32_t errors = 0;
  for (int i = 0; i < 5; ++i) {
    if (countersKnown_ && now[i] != counters_[i]) errors |= bits[i];
    counters_[i] = now[i];
  }
  countersKnown_ = true;
  return errors;
}

}  // namespace comdrive
