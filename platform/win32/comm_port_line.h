// A communications port as the line (COM1, \\.\COM10), through the
// communications API; its settings and time-outs are left as found.
#pragma once

#include <memory>

#include "platform/win32/overlapped_line.h"

namespace comdrive {

class CommPortLine : public OverlappedLine {
 public:
  // Takes a port opened for overlapped transfers and what GetCommState
  // reported of it (`stateKnown` false when it could not say).
  static std::unique_ptr<Win32Line> Take(HANDLE handle, const DCB& found, bool stateKnown, LineReport& report);
  ~CommPortLine() override;

  bool ApplySettings(const LineSettings& settings) override;
  bool ApplyTimeouts(const LineTimeouts& timeouts) override;
  void DiscardInput() override;
  std::uint32_t TakeLineErrors() override;

 private:
  CommPortLine(HANDLE handle, LineReport& report) : OverlappedLine(handle, report) {}
  int Queued() override;
  DWORD WaitingReadSize() const override { return 1; }

  bool savedKnown_ = false;
  DCB saved_{};
  COMMTIMEOUTS savedTimeouts_{};
  DWORD errors_ = 0;  // the driver's CE_ bits seen and not yet taken
};

}  // namespace comdrive
