// One open line of one kind on Windows: its own handles, waited on
// together with the operator's keys and stop requests. The devices table
// keeps the handles.
#pragma once

#include <cstdint>
#include <windows.h>

#include "platform/open_line.h"

namespace comdrive {

class Win32Console;

// What the operator is told of the last open or failure on any line.
struct LineReport {
  char path[512] = "";  // the device of the last open
  char failure[1024] = "";
  bool peerClosed = false;  // the last failure was the peer closing cleanly

  // One line: the device, what failed, the system's reason and the usual
  // remedy where there is one.
  void Fail(const char* what, DWORD err);
  // A file or a device that is no port, named as the line in port mode.
  bool NotAPort();
};

// What ends every wait besides the line: a key at the console or a request
// to stop.
class Attention {
 public:
  explicit Attention(Win32Console* console) : console_(console) {}
  // kWaitAttention for a key or a stop request; 0 after timeoutMs, or
  // earlier when `also` or `also2` is set.
  unsigned KeyOrStop(int timeoutMs, HANDLE also = nullptr, HANDLE also2 = nullptr) const;

 private:
  Win32Console* console_;
};

// Milliseconds now, and what is left of timeoutMs since `start` (-1, no
// limit, stays -1).
std::uint64_t NowMs();
int LeftMs(std::uint64_t start, int timeoutMs);

class Win32Line : public OpenLine {
 public:
  explicit Win32Line(LineReport& report) : report_(report) {}

  // As SerialDevices::Wait, with what else ends a wait.
  virtual unsigned Wait(unsigned want, int timeoutMs, const Attention& attention) = 0;

 protected:
  LineReport& report_;
};

}  // namespace comdrive
