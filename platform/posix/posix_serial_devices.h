// Serial devices on a POSIX system: tty devices configured through termios.
#pragma once

#include <cstdint>

#include "platform/serial_device.h"

namespace comdrive {

class PosixSerialDevices : public SerialDevices {
 public:
  ~PosixSerialDevices() override;
  std::int32_t Open(const char* name) override;
  bool ApplySettings(std::int32_t handle, const LineSettings& settings) override;
  bool ApplyTimeouts(std::int32_t handle, const LineTimeouts& timeouts) override;
  int ReadByte(std::int32_t handle, std::uint8_t* byte) override;
  int WriteByte(std::int32_t handle, std::uint8_t byte) override;
  void Close(std::int32_t handle) override;
  std::uint32_t TakeErrorWord(std::int32_t handle) override;

  // The device path that stands for a channel's device name ("COM1" is
  // /dev/ttyS0, "LPT1" is /dev/lp0; anything else is taken as a path).
  static void DevicePath(const char* name, char* out, int size);

 private:
  struct Device {
    int fd = -1;
    bool timed = false;  // our time-outs apply; else the device's own blocking
    int readWaitMs = 0;
    int writeWaitMs = 0;
    bool countersKnown = false;
    std::uint32_t counters[5] = {};  // break, frame, overrun, parity, buffer overrun
  };
  static constexpr int kMaxDevices = 16;
  Device* Find(std::int32_t handle);
  Device devices_[kMaxDevices];
};

}  // namespace comdrive
