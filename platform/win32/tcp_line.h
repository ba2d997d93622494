// A TCP connection as the line, through Winsock: to an emulator's serial
// socket (tcp:), or a listening socket that serves one client after another
// (tcp-listen:). Its event is set whenever the socket has news.
#pragma once

#include <memory>

#include "platform/peer_rules.h"
#include "platform/win32/win32_line.h"
#include "platform/win32/win32_socket_line.h"

namespace comdrive {

class TcpLine : public Win32Line {
 public:
  // Connects or listens as `name` says; clients of a listening line are
  // taken where `rules` allow them. nullptr with the report filled when it
  // cannot. Winsock must have been started.
  static std::unique_ptr<Win32Line> Open(const char* name, const PeerRules& rules, LineReport& report);
  ~TcpLine() override;

  int ReadSome(std::uint8_t* buffer, int size) override;
  int WriteSome(const std::uint8_t* buffer, int size) override;
  unsigned Wait(unsigned want, int timeoutMs, const Attention& attention) override;
  bool TakeRefusals(LineRefusals& out) override { return refused_.Take(out); }
  bool ListensBeyondLoopback() override;

 private:
  TcpLine(SocketId sock, HANDLE wake, bool listening, const PeerRules& rules, LineReport& report)
      : Win32Line(report), sock_(sock), wake_(wake), listening_(listening), rules_(rules) {}
  // The socket bytes move on: the listening line's client, or the line itself.
  SocketId IoSocket() const { return listening_ ? conn_ : sock_; }
  bool AcceptWaiting();
  // Closes every connection waiting while a client is served.
  bool RefuseWaiting();
  int EndClient(DWORD err);
  // A connection that ended: the listening line's client, or the line.
  int Failed(DWORD err);

  SocketId sock_;
  HANDLE wake_;
  bool listening_;
  const PeerRules& rules_;
  SocketId conn_ = kNoSocket;
  LineRefusals refused_;  // connections closed at once, not yet told
};

}  // namespace comdrive
