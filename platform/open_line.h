// One open line of one kind, as every system's kinds share it: a serial
// port, a TCP line, a pipe. Each system adds how a wait watches its line
// (platform/posix/posix_line.h, platform/win32/win32_line.h), and its
// serial devices table keeps the lines by handle.
#pragma once

#include <cstdint>

#include "platform/serial_device.h"

namespace comdrive {

class OpenLine {
 public:
  OpenLine() = default;
  // Closes the line, leaving its device as it was found.
  virtual ~OpenLine() = default;
  OpenLine(const OpenLine&) = delete;
  OpenLine& operator=(const OpenLine&) = delete;

  // A line without settings (a socket, a pipe) takes them as they are: the
  // program that asked for them says so.
  virtual bool ApplySettings(const LineSettings& settings) {
    (void)settings;
    return true;
  }
  virtual bool ApplyTimeouts(const LineTimeouts& timeouts) {
    (void)timeouts;
    return true;
  }
  // As SerialDevices::ReadSome and WriteSome.
  virtual int ReadSome(std::uint8_t* buffer, int size) = 0;
  virtual int WriteSome(const std::uint8_t* buffer, int size) = 0;
  // Drops what came and was not read. A line with no queue to flush is
  // read empty, up to SerialDevices::kMostDiscarded bytes.
  virtual void DiscardInput();
  virtual std::uint32_t TakeLineErrors() { return 0; }
  virtual bool TakeRefusals(LineRefusals& out) {
    (void)out;
    return false;
  }
  virtual bool ListensBeyondLoopback() { return false; }
};

}  // namespace comdrive
