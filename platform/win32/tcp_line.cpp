#include "platform/win32/tcp_line.h"

namespace comdrive {

std::unique_ptr<Win32Line> TcpLine::Open(const char* name, const PeerRules& rules, LineReport& report) {
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) {
    report.Fail("cannot open", GetLastError());
    return nullptr;
  }
  bool listening = false;
  const char* what = "cannot open";
  DWORD err = 0;
  SocketId s = OpenSocketLine(name, wake, listening, what, err);
  if (s == kNoSocket) {
    CloseHandle(wake);
    report.Fail(what, err);
    return nullptr;
  }
  return std::unique_ptr<Win32Line>(new TcpLine(s, wake, listening, rules, report));
}

TcpLine::~TcpLine() {
  CloseSocket(conn_);
  CloseSocket(sock_);
  CloseHandle(wake_);
}

// A listening line takes the client that is waiting, if one is and its
// address is allowed; one that is not is closed at once.
bool TcpLine::AcceptWaiting() {
  if (!listening_ || conn_ != kNoSocket) return true;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    SocketId s = AcceptSocketLine(sock_, wake_, peer, text, sizeof text);
    if (s == kNoSocket) return false;
    if (rules_.Allows(peer)) {
      conn_ = s;
      return true;
    }
    CloseSocket(s);
    refused_.Note(false, text);
  }
}

bool TcpLine::RefuseWaiting() {
  bool any = false;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    SocketId s = AcceptSocketLine(sock_, wake_, peer, text, sizeof text);
    if (s == kNoSocket) return any;
    // Closed without reading: its bytes, if it sent any, are never carried out.
    CloseSocket(s);
    any = true;
    refused_.Note(rules_.Allows(peer), text);
  }
}

bool TcpLine::ListensBeyondLoopback() { return listening_ && comdrive::ListensBeyondLoopback(sock_); }

// The client of a listening line went: the line stays, for the next one.
int TcpLine::EndClient(DWORD err) {
  CloseSocket(conn_);
  conn_ = kNoSocket;
  if (err == 0) return kClientClosed;
  report_.Fail("lost its client", err);
  return kClientLost;
}

int TcpLine::Failed(DWORD err) {
  if (listening_) return EndClient(err);
  report_.Fail(err == 0 ? "hung up" : "failed", err == 0 ? ERROR_GRACEFUL_DISCONNECT : err);
  report_.peerClosed = err == 0;
  return -1;
}

int TcpLine::ReadSome(std::uint8_t* buffer, int size) {
  if (!AcceptWaiting()) return 0;
  DWORD err = 0;
  int got = SocketRead(IoSocket(), buffer, size, err);
  return got >= 0 ? got : Failed(err);
}

int TcpLine::WriteSome(const std::uint8_t* buffer, int size) {
  if (!AcceptWaiting()) return 0;
  DWORD err = 0;
  int put = SocketWrite(IoSocket(), buffer, size, err);
  return put >= 0 ? put : Failed(err);
}

// A wait in the system: the socket's event, keys and stops at once.
unsigned TcpLine::Wait(unsigned want, int timeoutMs, const Attention& attention) {
  std::uint64_t start = NowMs();
  for (;;) {
    if (attention.KeyOrStop(0) != 0) return kWaitAttention;
    // Cleared before looking, so that news after the look wakes the wait.
    ResetEvent(wake_);
    // A listening line without a client waits for one to connect.
    bool awaiting = listening_ && conn_ == kNoSocket;
    bool readable = awaiting || (want & kWaitLineIn) != 0;
    bool writable = !awaiting && (want & kWaitLineOut) != 0;
    DWORD err = 0;
    // With a client served, a connection that comes meanwhile is refused
    // at once; without one, the client is taken here, so that one refused
    // is told at once.
    if (listening_ && !awaiting) {
      bool newcomer = true;
      bool none = false;
      // A newcomer that met the served client's end came after it: it is
      // the next client, taken once the end is read.
      if (SocketReady(sock_, newcomer, none, err) && newcomer && !SocketEnded(conn_) && RefuseWaiting()) {
        return kWaitAttention;
      }
    } else if (awaiting) {
      bool newcomer = true;
      bool none = false;
      if (SocketReady(sock_, newcomer, none, err) && newcomer) {
        int before = refused_.notAllowed;
        bool taken = AcceptWaiting();
        if (refused_.notAllowed != before) return kWaitAttention | (taken ? kWaitLineIn : 0u);
        if (taken) return kWaitLineIn;
      }
    }
    if (!SocketReady(awaiting ? sock_ : IoSocket(), readable, writable, err)) {
      if (listening_ && !awaiting) return kWaitLineIn;  // the read says how the client went
      report_.Fail("failed", err);
      return kWaitLineDown;
    }
    unsigned events = (readable ? kWaitLineIn : 0u) | (writable ? kWaitLineOut : 0u);
    if (events != 0) return events;
    int left = LeftMs(start, timeoutMs);
    if (left == 0) return 0;
    if (attention.KeyOrStop(left, wake_) != 0) return kWaitAttention;
  }
}

}  // namespace comdrive
