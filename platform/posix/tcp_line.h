// A TCP connection as the line: to an emulator's serial socket (tcp:), or
// a listening socket that serves one client after another (tcp-listen:).
#pragma once

#include <memory>

#include "platform/peer_rules.h"
#include "platform/posix/posix_line.h"

namespace comdrive {

class TcpLine : public PosixLine {
 public:
  // Connects or listens as `name` says; clients of a listening line are
  // taken where `rules` allow them. nullptr with the report filled when it
  // cannot.
  static std::unique_ptr<PosixLine> Open(const char* name, const PeerRules& rules, LineReport& report);
  ~TcpLine() override;

  int Fd() const override { return fd_; }
  int ReadSome(std::uint8_t* buffer, int size) override;
  int WriteSome(const std::uint8_t* buffer, int size) override;
  int Watch(unsigned want, pollfd* out) override;
  unsigned Seen(const pollfd* watched) override;
  bool TakeRefusals(LineRefusals& out) override { return refused_.Take(out); }
  bool ListensBeyondLoopback() override;

 private:
  TcpLine(int fd, bool listening, const PeerRules& rules, LineReport& report)
      : PosixLine(report), fd_(fd), listening_(listening), rules_(rules) {}
  // The descriptor bytes move on; -1 for a listening line without a client.
  int IoFd() const { return listening_ ? conn_ : fd_; }
  bool AcceptWaiting();
  // Closes every connection waiting while a client is served.
  bool RefuseWaiting();
  // Whether the served client's end (a close or a failure) waits to be read.
  bool ClientEnded() const;
  int EndClient(int err);

  int fd_;
  bool listening_;  // fd_ listens; conn_ is the client, once there
  const PeerRules& rules_;
  int conn_ = -1;
  LineRefusals refused_;  // connections closed at once, not yet told
  bool awaitingClient_ = false;  // the last Watch waits for a client
  int newcomers_ = -1;           // where the last Watch put the listener, if it did
};

}  // namespace comdrive
