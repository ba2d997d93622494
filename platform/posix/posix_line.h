// One open line of one kind on a POSIX system: its own descriptors, and
// what a wait on them saw. The devices table keeps the handles, the
// operator's keys and stop requests.
#pragma once

#include <cstdint>
#include <poll.h>

#include "platform/open_line.h"

namespace comdrive {

// What the operator is told of the last open or failure on any line.
struct LineReport {
  char path[512] = "";  // the device of the last open
  char failure[1536] = "";
  char note[768] = "";
  bool peerClosed = false;  // the last failure was the peer closing cleanly

  // One line: the device, what failed, the system's reason and `hint`.
  void Fail(const char* what, int err, const char* hint = "");
};

class PosixLine : public OpenLine {
 public:
  // The most descriptors one line watches in a wait.
  static constexpr int kMostWatched = 2;

  explicit PosixLine(LineReport& report) : report_(report) {}

  // The descriptor that is the line's handle.
  virtual int Fd() const = 0;
  // Fills in the descriptors a wait for `want` watches (at most
  // kMostWatched) and returns how many; Seen turns what the wait found on
  // them into WaitEvent bits.
  virtual int Watch(unsigned want, pollfd* out) = 0;
  virtual unsigned Seen(const pollfd* watched) = 0;

 protected:
  LineReport& report_;
};

}  // namespace comdrive
