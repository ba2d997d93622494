/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master side within time limits. The
 * master is non-blocking, so the read and write loops sleep in poll and check a monotonic deadline
 * as they go round. While nobody holds the slave open, reads fail with EIO; the read loops ride
 * that out until their deadline, so the code under test may close the slave and open it again.
 */
#include "posix_testing/pty_pair.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/line_rate.h"

namespace comdrive::testing {

namespace {

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

PtyPair::PtyPair() {
  char name[256];
  termios raw{};
  // Raw mode keeps the terminal layer from echoing or translating, so every byte value passes
  // unchanged.
  cfmakeraw(&raw);
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
  // Closed on exec, so a program started by a test does not inherit either side and hold the slave
  // open unnoticed.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Only the master's open file gets the flag; writes to SlaveFd() still block.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  CloseSlave();
  if (master_ >= 0) close(master_);
}

void PtyPair::CloseSlave() {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

bool PtyPair::WriteAll(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  long long deadline = NowMs() + 10000;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      deadline = NowMs() + 10000;  // ten seconds without progress is a failure
      continue;
    }
    // EAGAIN means there is no room yet: wait for some, at most 50 ms at a time so that the
    // deadline is looked at again.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (NowMs() > deadline) return false;
    pollfd p{master_, POLLOUT, 0};
    poll(&p, 1, 50);
  }
  return true;
}

std::vector<std::uint8_t> PtyPair::ReadExactly(std::size_t count, int timeoutMs) {
  std::vector<std::uint8_t> out;
  long long deadline = NowMs() + timeoutMs;
  std::uint8_t buf[65536];
  while (out.size() < count) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // Never asks for more than is still wanted, so later bytes stay queued for the next call: of
    // 70000 bytes, at most 65536 come in one read.
    std::size_t want = count - out.size() < sizeof buf ? count - out.size() : sizeof buf;
    ssize_t n = read(master_, buf, want);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // EIO while no slave is open: wait for the other side to come back.
      poll(nullptr, 0, 10);
    }
  }
  return out;
}

std::size_t PtyPair::ReadSome(std::uint8_t* out, std::size_t max, int waitMs) {
  long long deadline = NowMs() + waitMs;
  while (max > 0) {
    long long left = deadline - NowMs();
    if (left <= 0) return 0;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = read(master_, out, max);
    if (n > 0) return static_cast<std::size_t>(n);
    // EIO while no slave is open: wait for the other side to come back.
    if (n < 0 && errno != EAGAIN && errno != EINTR) poll(nullptr, 0, 10);
  }
  return 0;
}

// The count is out of reach, so only the time-out ends the read, even when bytes came early.
std::vector<std::uint8_t> PtyPair::ReadFor(int timeoutMs) { return ReadExactly(static_cast<std::size_t>(-1) / 2, timeoutMs); }

int PtyPair::WaitingAtMaster() const {
  int queued = 0;
  return ioctl(master_, FIONREAD, &queued) == 0 ? queued : -1;
}

TermiosView PtyPair::Settings() const {
  TermiosView v;
  termios t{};
  // On failure the view keeps dataBits 0, which a successful call never reports.
  if (tcgetattr(master_, &t) != 0) return v;
  switch (t.c_cflag & CSIZE) {
    case CS5: v.dataBits = 5; break;
    case CS6: v.dataBits = 6; break;
    case CS7: v.dataBits = 7; break;
    default: v.dataBits = 8; break;
  }
  v.parity = (t.c_cflag & PARENB) != 0;
  v.oddParity = (t.c_cflag & PARODD) != 0;
  v.inputCheck = (t.c_iflag & INPCK) != 0;
  v.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  v.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
  v.hangUpOnClose = (t.c_cflag & HUPCL) != 0;
  v.canonical = (t.c_lflag & ICANON) != 0;
  v.echo = (t.c_lflag & ECHO) != 0;
  v.rate = LineRate(master_);
  return v;
}

}  // namespace comdrive::testing
