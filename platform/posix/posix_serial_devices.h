// Serial devices on a POSIX system: tty devices configured through termios.
#pragma once

#include <cstdint>
#include <termios.h>

#include "platform/posix/port_tuning.h"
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
  std::uint32_t TakeErrorWord(std::int32_t handle) override;
  const char* FailureText() const override { return failure_; }
  void AllowPeers(const PeerRules& rules) override { rules_ = rules; }
  bool TakeRefusals(std::int32_t handle, LineRefusals& out) override;
  bool ListensBeyondLoopback(std::int32_t handle) override;
  const char* OpenNote() const override { return note_; }
  bool PeerClosed() const override { return peerClosed_; }

  // The device path that stands for a channel's device name ("COM1" is
  // /dev/ttyS0, "LPT1" is /dev/lp0; anything else is taken as a path).
  static void DevicePath(const char* name, char* out, int size);

 private:
  struct Device {
    int fd = -1;
    bool socket = false;     // a TCP line
    bool listening = false;  // fd listens; conn is the client, once there
    int conn = -1;
    LineRefusals refused;  // connections closed at once, not yet told
    bool savedKnown = false;
    char lockPath[512] = "";
    termios saved{};
    bool lowLatencySet = false;  // put in low-latency mode by us, left as found at close
    int timerSaved = -1;         // the adapter's latency timer before we set it
    bool countersKnown = false;
    std::uint32_t counters[5] = {};  // break, frame, overrun, parity, buffer overrun
  };
  static constexpr int kMaxDevices = 16;
  Device* Find(std::int32_t handle);
  // The descriptor bytes move on; -1 for a listening line without a client.
  static int IoFd(Device& d) { return d.listening ? d.conn : d.fd; }
  bool AcceptWaiting(Device& d);
  // Closes every connection waiting on a listening line that has a client.
  bool RefuseWaiting(Device& d);
  // Whether the served client's end (a close or a failure) waits to be read.
  static bool ClientEnded(Device& d);
  int EndClient(Device& d, int err);
  void Fail(const char* what, int err);
  void AskLowLatency(Device& d, const char* path);
  Device devices_[kMaxDevices];
  PeerRules rules_;
  TerminalConsole* console_ = nullptr;
  char path_[512] = "";      // the path of the last device opened
  const char* lockDir_ = SystemLockDirectory();
  char failure_[1536] = "";
  char note_[768] = "";
  bool peerClosed_ = false;
  KernelPortTuning kernelTuning_;
  PortTuning* tuning_ = &kernelTuning_;
};

}  // namespace comdrive
