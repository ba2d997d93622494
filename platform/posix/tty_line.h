// A terminal device as the line: a serial port, a USB adapter or a
// pseudo-terminal, configured through termios and held for our use alone.
#pragma once

#include <memory>
#include <termios.h>

#include "platform/posix/port_tuning.h"
#include "platform/posix/posix_line.h"

namespace comdrive {

class TtyLine : public PosixLine {
 public:
  // Opens `path` for our use alone, with its dial-out lock in `lockDir`
  // (none when nullptr); nullptr with the report filled when it cannot.
  static std::unique_ptr<PosixLine> Open(const char* path, const char* lockDir, PortTuning& tuning,
                                         LineReport& report);
  ~TtyLine() override;

  int Fd() const override { return fd_; }
  bool ApplySettings(const LineSettings& settings) override;
  int ReadSome(std::uint8_t* buffer, int size) override;
  int WriteSome(const std::uint8_t* buffer, int size) override;
  int Watch(unsigned want, pollfd* out) override;
  unsigned Seen(const pollfd* watched) override;
  void DiscardInput() override;
  std::uint32_t TakeLineErrors() override;

 private:
  TtyLine(int fd, PortTuning& tuning, LineReport& report) : PosixLine(report), fd_(fd), tuning_(tuning) {}
  void Fail(const char* what, int err);
  void AskLowLatency();

  int fd_;
  PortTuning& tuning_;
  char lockPath_[512] = "";
  bool savedKnown_ = false;
  termios saved_{};
  bool lowLatencySet_ = false;  // put in low-latency mode by us, left as found at close
  int timerSaved_ = -1;         // the adapter's latency timer before we set it
  bool countersKnown_ = false;
  std::uint32_t counters_[5] = {};  // break, frame, overrun, parity, buffer overrun
};

}  // namespace comdrive
