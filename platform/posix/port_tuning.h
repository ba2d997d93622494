// The kernel's controls of a serial port's receive latency. A USB adapter
// holds what it received until its latency timer runs out (16 ms on the
// common FTDI chips) unless the port is in low-latency mode; a client that
// waits for each reply before its next request pays that on every one.
// Pseudo-terminals have neither control; tests put a fake in their place.
#pragma once

#include <string>

namespace comdrive {

class PortTuning {
 public:
  virtual ~PortTuning() = default;
  // 1 when the port is in low-latency mode, 0 when not, -1 when its driver
  // offers no such mode.
  virtual int LowLatency(int fd) = 0;
  // 0, or the errno value of the refusal.
  virtual int SetLowLatency(int fd, bool on) = 0;
  // The adapter's latency timer in milliseconds; -1 when it has none.
  virtual int LatencyTimer(int fd) = 0;
  virtual int SetLatencyTimer(int fd, int ms) = 0;
};

// The system's own controls. On Linux: TIOCGSERIAL/TIOCSSERIAL with
// ASYNC_LOW_LATENCY, and the adapter's latency_timer in sysfs, found by the
// device number below `sysRoot` (platform/linux/port_tuning.cpp). Other
// systems offer neither here (platform/posix/portable_port_tuning.cpp).
class KernelPortTuning : public PortTuning {
 public:
  explicit KernelPortTuning(std::string sysRoot = "") : sysRoot_(std::move(sysRoot)) {}
  int LowLatency(int fd) override;
  int SetLowLatency(int fd, bool on) override;
  int LatencyTimer(int fd) override;
  int SetLatencyTimer(int fd, int ms) override;

 private:
  std::string TimerPath(int fd) const;
  std::string sysRoot_;
};

}  // namespace comdrive
