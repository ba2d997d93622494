// Serial devices on a POSIX system: a table of open lines, each of the
// kind its name chooses (platform/posix/line_kinds.cpp), and one wait over
// a line, the operator's keys and a request to stop.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/posix/port_tuning.h"
#include "platform/posix/posix_line.h"
#include "platform/posix/uucp_lock.h"
#include "platform/serial_device.h"

namespace comdrive {

class TerminalConsole;

class PosixSerialDevices : public SerialDevices {
 public:
  // Where dial-out lock files are kept; nullptr keeps none.
  void SetLockDirectory(const char* dir) { lockDir_ = dir; }
  // Waits also end when this console has a key for us.
  void WatchKeys(TerminalConsole* console) { console_ = console; }
  // The latency controls ports are opened with (the kernel's unless set).
  void UseTuning(PortTuning* tuning) { tuning_ = tuning; }

  ~PosixSerialDevices() override;
  std::int32_t Open(const char* name) override;
  bool ApplySettings(std::int32_t handle, const LineSettings& settings) override;
  bool ApplyTimeouts(std::int32_t handle, const LineTimeouts& timeouts) override;
  int ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) override;
  int WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) override;
  unsigned Wait(std::int32_t handle, unsigned want, int timeoutMs) override;
  void DiscardInput(std::int32_t handle) override;
  void Close(std::int32_t handle) override;
  std::uint32_t TakeLineErrors(std::int32_t handle) override;
  const char* FailureText() const override { return report_.failure; }
  void AllowPeers(const PeerRules& rules) override { rules_ = rules; }
  bool TakeRefusals(std::int32_t handle, LineRefusals& out) override;
  bool ListensBeyondLoopback(std::int32_t handle) override;
  const char* OpenNote() const override { return report_.note; }
  bool PeerClosed() const override { return report_.peerClosed; }

  // The device path that stands for a channel's device name ("COM1" is
  // /dev/ttyS0, "LPT1" is /dev/lp0; anything else is taken as a path).
  static void DevicePath(const char* name, char* out, int size);

 private:
  static constexpr int kMaxDevices = 16;
  PosixLine* Find(std::int32_t handle);

  std::unique_ptr<PosixLine> lines_[kMaxDevices];
  LineReport report_;
  PeerRules rules_;
  TerminalConsole* console_ = nullptr;
  const char* lockDir_ = SystemLockDirectory();
  KernelPortTuning kernelTuning_;
  PortTuning* tuning_ = &kernelTuning_;
};

}  // namespace comdrive
