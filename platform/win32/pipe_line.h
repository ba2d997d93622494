// The named pipe an emulator offers as its serial port (\\.\pipe\NAME):
// one client at a time, no line settings, no queue to purge.
#pragma once

#include <memory>

#include "platform/win32/overlapped_line.h"

namespace comdrive {

class PipeLine : public OverlappedLine {
 public:
  // Takes a pipe opened for overlapped transfers.
  static std::unique_ptr<Win32Line> Take(HANDLE handle, LineReport& report);

  void DiscardInput() override;

 private:
  PipeLine(HANDLE handle, LineReport& report) : OverlappedLine(handle, report) {}
  int Queued() override;
  // A read that waits ends with whatever the next write brings, however much.
  DWORD WaitingReadSize() const override { return kAheadSize; }
};

}  // namespace comdrive
