#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/win32_socket_line.h"

#include <string>

#include "platform/socket_line_name.h"

namespace comdrive {

namespace {

constexpr int kConnectWaitMs = 5000;

// Without delaying small frames, and with `wake` set on news; the event
// selection also makes the socket non-blocking.
bool Prepare(SOCKET s, HANDLE wake, long events) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return WSAEventSelect(s, wake, events) == 0;
}

constexpr long kLineEvents = FD_READ | FD_WRITE | FD_CLOSE;

// A connection under way, waited for up to kConnectWaitMs: 0 or the reason.
DWORD AwaitConnect(SOCKET s) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval limit{kConnectWaitMs / 1000, (kConnectWaitMs % 1000) * 1000};
  int r = select(0, nullptr, &writable, &failed, &limit);
  if (r == 0) return WSAETIMEDOUT;
  if (r == SOCKET_ERROR) return static_cast<DWORD>(WSAGetLastError());
  int soErr = 0;
  int len = sizeof soErr;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
    return static_cast<DWORD>(WSAGetLastError());
  }
  if (soErr != 0) return static_cast<DWORD>(soErr);
  return FD_ISSET(s, &writable) ? 0 : static_cast<DWORD>(WSAECONNREFUSED);
}

}  // namespace

bool StartSockets(DWORD& err) {
  WSADATA data{};
  int r = WSAStartup(MAKEWORD(2, 2), &data);
  err = static_cast<DWORD>(r);
  return r == 0;
}

void StopSockets() { WSACleanup(); }

SocketId OpenSocketLine(const char* name, HANDLE wake, bool& listening, const char*& what, DWORD& err) {
  std::string host;
  std::string port;
  if (!SplitSocketLineName(name, listening, host, port)) {
    what = "expected tcp:HOST:PORT";
    err = WSAEINVAL;
    return kNoSocket;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = listening ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0 || found == nullptr) {
    what = "cannot resolve the address";
    err = static_cast<DWORD>(resolved != 0 ? resolved : WSAHOST_NOT_FOUND);
    return kNoSocket;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      what = "cannot open";
      err = static_cast<DWORD>(WSAGetLastError());
      continue;
    }
    if (listening) {
      // One server per address: no other program may take the port too.
      BOOL one = TRUE;
      setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
      if (bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && listen(s, 1) == 0 &&
          WSAEventSelect(s, wake, FD_ACCEPT) == 0) {
        break;
      }
      what = "cannot listen";
      err = static_cast<DWORD>(WSAGetLastError());
    } else {
      if (!Prepare(s, wake, kLineEvents)) {
        what = "cannot open";
        err = static_cast<DWORD>(WSAGetLastError());
      } else {
        DWORD r = 0;
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
          r = static_cast<DWORD>(WSAGetLastError());
          if (r == WSAEWOULDBLOCK) r = AwaitConnect(s);
        }
        if (r == 0) break;
        what = "cannot connect";
        err = r;
      }
    }
    closesocket(s);
    s = INVALID_SOCKET;
  }
  freeaddrinfo(found);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketId>(s);
}

SocketId AcceptSocketLine(SocketId listener, HANDLE wake) {
  SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  // An accepted socket carries the listener's event selection: its own.
  if (!Prepare(s, wake, kLineEvents)) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketId>(s);
}

int SocketRead(SocketId s, std::uint8_t* buffer, int size, DWORD& err) {
  int n = recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buffer), size, 0);
  if (n > 0) return n;
  if (n == 0) {
    err = 0;
    return -1;
  }
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return 0;
  err = static_cast<DWORD>(e);
  return -1;
}

int SocketWrite(SocketId s, const std::uint8_t* buffer, int size, DWORD& err) {
  int n = send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(buffer), size, 0);
  if (n >= 0) return n;
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return 0;
  // A peer that shut its end is a close, not a failure.
  err = e == WSAESHUTDOWN ? 0 : static_cast<DWORD>(e);
  return -1;
}

bool SocketReady(SocketId s, bool& readable, bool& writable, DWORD& err) {
  fd_set in;
  fd_set out;
  FD_ZERO(&in);
  FD_ZERO(&out);
  SOCKET sock = static_cast<SOCKET>(s);
  if (readable) FD_SET(sock, &in);
  if (writable) FD_SET(sock, &out);
  timeval now{0, 0};
  if (select(0, readable ? &in : nullptr, writable ? &out : nullptr, nullptr, &now) == SOCKET_ERROR) {
    err = static_cast<DWORD>(WSAGetLastError());
    return false;
  }
  readable = readable && FD_ISSET(sock, &in);
  writable = writable && FD_ISSET(sock, &out);
  return true;
}

void CloseSocket(SocketId s) {
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

}  // namespace comdrive
