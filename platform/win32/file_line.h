// Whatever device or file the operator names in stream mode: plain
// transfers that end at once, no line settings.
#pragma once

#include <memory>

#include "platform/win32/win32_line.h"

namespace comdrive {

class FileLine : public Win32Line {
 public:
  // Takes a handle opened for plain transfers.
  static std::unique_ptr<Win32Line> Take(HANDLE handle, LineReport& report) {
    return std::unique_ptr<Win32Line>(new FileLine(handle, report));
  }
  ~FileLine() override { CloseHandle(handle_); }

  // A file named as the line in port mode is refused.
  bool ApplySettings(const LineSettings&) override { return report_.NotAPort(); }
  bool ApplyTimeouts(const LineTimeouts&) override { return report_.NotAPort(); }
  int ReadSome(std::uint8_t* buffer, int size) override;
  int WriteSome(const std::uint8_t* buffer, int size) override;
  unsigned Wait(unsigned want, int timeoutMs, const Attention& attention) override;
  // Nothing queues ahead of a file's reads.
  void DiscardInput() override {}

 private:
  FileLine(HANDLE handle, LineReport& report) : Win32Line(report), handle_(handle) {}
  HANDLE handle_;
  bool stalled_ = false;  // the last write moved nothing
};

}  // namespace comdrive
