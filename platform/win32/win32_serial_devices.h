// Serial devices on Windows: a table of open lines, each of the kind its
// name and device choose (platform/win32/line_kinds.cpp): COM ports through
// the communications API, TCP lines through Winsock, the named pipes
// emulators offer (\\.\pipe\NAME), and in stream mode whatever device or
// file the operator names.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial_device.h"
#include "platform/win32/win32_line.h"

namespace comdrive {

class Win32Console;

class Win32SerialDevices : public SerialDevices {
 public:
  // Waits also end when this console has a key for us.
  void WatchKeys(Win32Console* console) { console_ = console; }

  ~Win32SerialDevices() override;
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
  bool PeerClosed() const override { return report_.peerClosed; }

  // The name CreateFileA is given for a channel's device name: "COM1".."COM9"
  // as they are, "COM10" and above as "\\.\COM10"; anything else unchanged.
  static void DevicePath(const char* name, char* out, int size);

 private:
  static constexpr int kMaxDevices = 16;
  Win32Line* Find(std::int32_t handle);

  std::unique_ptr<Win32Line> lines_[kMaxDevices];
  LineReport report_;
  PeerRules rules_;
  bool socketsStarted_ = false;
  Win32Console* console_ = nullptr;
};

}  // namespace comdrive
