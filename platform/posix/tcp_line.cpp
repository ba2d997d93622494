#include "platform/posix/tcp_line.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/socket_line.h"
#include "platform/posix/system_calls.h"

namespace comdrive {

std::unique_ptr<PosixLine> TcpLine::Open(const char* name, const PeerRules& rules, LineReport& report) {
  bool listening = false;
  const char* what = "cannot open";
  int fd = OpenSocketLine(name, listening, what);
  if (fd < 0) {
    report.Fail(what, errno);
    return nullptr;
  }
  return std::unique_ptr<PosixLine>(new TcpLine(fd, listening, rules, report));
}

TcpLine::~TcpLine() {
  if (conn_ >= 0) close(conn_);
  close(fd_);
}

// A listening line takes the client that is waiting, if one is and its
// address is allowed; one that is not is closed at once.
bool TcpLine::AcceptWaiting() {
  if (!listening_ || conn_ >= 0) return true;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    int fd = AcceptSocketLine(fd_, peer, text, sizeof text);
    if (fd < 0) return false;
    if (rules_.Allows(peer)) {
      conn_ = fd;
      return true;
    }
    close(fd);
    refused_.Note(false, text);
  }
}

bool TcpLine::ClientEnded() const {
  char byte = 0;
  ssize_t r = recv(conn_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool TcpLine::RefuseWaiting() {
  bool any = false;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    int fd = AcceptSocketLine(fd_, peer, text, sizeof text);
    if (fd < 0) return any;
    // Closed without reading: its bytes, if it sent any, are never carried out.
    close(fd);
    any = true;
    refused_.Note(rules_.Allows(peer), text);
  }
}

bool TcpLine::ListensBeyondLoopback() { return listening_ && comdrive::ListensBeyondLoopback(fd_); }

// The client of a listening line went: the line stays, for the next one.
int TcpLine::EndClient(int err) {
  close(conn_);
  conn_ = -1;
  if (err == 0) return kClientClosed;
  report_.Fail("lost its client", err);
  return kClientLost;
}

int TcpLine::ReadSome(std::uint8_t* buffer, int size) {
  if (!AcceptWaiting()) return 0;
  for (;;) {
    ssize_t n = read(IoFd(), buffer, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (listening_) return EndClient(n == 0 ? 0 : errno);
    report_.Fail(n == 0 ? "hung up" : "failed", n == 0 ? EPIPE : errno);
    report_.peerClosed = n == 0;
    return -1;
  }
}

int TcpLine::WriteSome(const std::uint8_t* buffer, int size) {
  if (!AcceptWaiting()) return 0;
  for (;;) {
    // A client that went away must fail the write, not end us.
    ssize_t n = sys::SendNoSignal(IoFd(), buffer, static_cast<std::size_t>(size));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (listening_) return EndClient(errno == EPIPE ? 0 : errno);
    report_.Fail("failed", errno);
    return -1;
  }
}

int TcpLine::Watch(unsigned want, pollfd* out) {
  // A listening line without a client waits for one to connect; with one,
  // a connection that comes meanwhile is refused at once.
  awaitingClient_ = IoFd() < 0;
  newcomers_ = -1;
  short events = static_cast<short>(((want & kWaitLineIn) ? POLLIN : 0) | ((want & kWaitLineOut) ? POLLOUT : 0));
  out[0] = pollfd{awaitingClient_ ? fd_ : IoFd(), awaitingClient_ ? short{POLLIN} : events, 0};
  if (!listening_ || awaitingClient_) return 1;
  newcomers_ = 1;
  out[1] = pollfd{fd_, POLLIN, 0};
  return 2;
}

unsigned TcpLine::Seen(const pollfd* watched) {
  unsigned events = 0;
  short re = watched[0].revents;
  if (re != 0 && awaitingClient_) {
    // The client is taken here, so a refused one is told at once.
    int before = refused_.notAllowed;
    if (AcceptWaiting()) events |= kWaitLineIn;
    if (refused_.notAllowed != before) events |= kWaitAttention;
  } else if (re != 0) {
    if (re & POLLIN) events |= kWaitLineIn;
    if (re & POLLOUT) events |= kWaitLineOut;
    if (re & (POLLHUP | POLLERR)) {
      events |= kWaitLineIn;  // the peer went: the read that follows says how
    } else if (re & POLLNVAL) {
      events |= kWaitLineDown;
      report_.Fail("failed", EIO);
    }
  }
  // A newcomer that met the served client's end in the same wait came
  // after it: it is the next client, taken once the end is read.
  if (newcomers_ >= 0 && watched[newcomers_].revents != 0 && !ClientEnded() && RefuseWaiting()) {
    events |= kWaitAttention;
  }
  return events;
}

}  // namespace comdrive
