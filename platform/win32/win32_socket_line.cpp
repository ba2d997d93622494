#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include "platform/win32/win32_socket_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket_address.h"
#include "platform/socket_line_name.h"

namespace comdrive {

namespace {

constexpr int kConnectWaitMs = 5000;

// A peer gone without a word (a suspended virtual machine, a pulled
// cable) is found by keepalive probes: after 20 s of quiet, probes 4 s
// apart, of which Windows sends ten: about a minute in all.
// COMDRIVE_TEST_KEEPALIVE (seconds of quiet, probes 1 s apart) is for
// tests that cannot wait a minute.
void KeepAlive(SOCKET s) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = 20000;
  values.keepaliveinterval = 4000;
  if (const char* test = std::getenv("COMDRIVE_TEST_KEEPALIVE"); test != nullptr && std::atoi(test) > 0) {
    values.keepalivetime = static_cast<ULONG>(std::atoi(test)) * 1000;
    values.keepaliveinterval = 1000;
  }
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

// Without delaying small frames, and with `wake` set on news; the event
// selection also makes the socket non-blocking.
bool Prepare(SOCKET s, HANDLE wake, long events) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  KeepAlive(s);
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

SocketId AcceptSocketLine(SocketId listener, HANDLE wake, PeerAddress& peer, char* text, int size) {
  sockaddr_storage from{};
  int length = sizeof from;
  SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&from), &length);
  if (s == INVALID_SOCKET) return kNoSocket;
  int port = 0;
  if (!AddressOf(from, peer, port)) std::memset(peer, 0, sizeof peer);
  char address[64];
  FormatPeerAddress(peer, address, sizeof address);
  std::snprintf(text, static_cast<std::size_t>(size),
                from.ss_family == AF_INET6 && std::strchr(address, ':') != nullptr ? "[%s]:%d" : "%s:%d", address, port);
  // An accepted socket carries the listener's event selection: its own.
  if (!Prepare(s, wake, kLineEvents)) {
    closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketId>(s);
}

bool ListensBeyondLoopback(SocketId listener) {
  sockaddr_storage bound{};
  int length = sizeof bound;
  PeerAddress address{};
  int port = 0;
  if (getsockname(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      !AddressOf(bound, address, port)) {
    return true;
  }
  return !IsLoopbackAddress(address);
}

int SocketRead(SocketId s, std::uint8_t* buffer, int size, DWORD& err) {
  int n = recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buffer), size, 0);
  if (n > 0) return n;
  if (n == 0) {
    // An end told as a close may still be a failure (wine tells a peer
    // that stopped answering so): the socket's error says which.
    err = PendingSocketError(s);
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

bool SocketEnded(SocketId s) {
  char byte = 0;
  int r = recv(static_cast<SOCKET>(s), &byte, 1, MSG_PEEK);
  return r == 0 || (r == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

DWORD PendingSocketError(SocketId s) {
  int soErr = 0;
  int len = sizeof soErr;
  if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
    return static_cast<DWORD>(WSAGetLastError());
  }
  return static_cast<DWORD>(soErr);
}

void CloseSocket(SocketId s) {
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

}  // namespace comdrive
