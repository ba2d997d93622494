// Serial devices on Windows: COM ports through the communications API, TCP
// lines through Winsock, the named pipes emulators offer (\\.\pipe\NAME),
// and in stream mode whatever device or file the operator names.
#pragma once

#include <cstdint>
#include <windows.h>

#include "platform/serial_device.h"
#include "platform/win32/win32_socket_line.h"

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
  std::uint32_t TakeErrorWord(std::int32_t handle) override;
  const char* FailureText() const override { return failure_; }
  void AllowPeers(const PeerRules& rules) override { rules_ = rules; }
  bool TakeRefusals(std::int32_t handle, LineRefusals& out) override;
  bool ListensBeyondLoopback(std::int32_t handle) override;
  bool PeerClosed() const override { return peerClosed_; }

  // The name CreateFileA is given for a channel's device name: "COM1".."COM9"
  // as they are, "COM10" and above as "\\.\COM10"; anything else unchanged.
  static void DevicePath(const char* name, char* out, int size);

 private:
  static constexpr int kMaxDevices = 16;
  static constexpr int kAheadSize = 4096;
  static constexpr int kOutSize = 16384;
  struct Device {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A communications port or a pipe; else a file. Their transfers are
    // overlapped: a read waits in the port (or pipe) for the next byte and a
    // write for it to take its bytes, each with an event that a wait watches
    // beside the keys and stop requests.
    bool comm = false;
    bool pipe = false;
    OVERLAPPED rd{};
    OVERLAPPED wr{};
    bool reading = false;  // a read into `ahead` is under way
    bool writing = false;  // a write of `out` is under way
    // A TCP line: the socket opened, and for a listening line the client
    // served now; `wake` is set when either has news.
    bool socket = false;
    bool listening = false;
    SocketId sock = kNoSocket;
    SocketId conn = kNoSocket;
    HANDLE wake = nullptr;
    LineRefusals refused;  // connections closed at once, not yet told
    bool savedKnown = false;
    DCB saved{};
    COMMTIMEOUTS savedTimeouts{};
    std::uint32_t errors = 0; // line errors seen and not yet taken
    bool stalled = false;     // the last write moved nothing
    // What a wait has read already, handed out before the port is read again.
    int aheadPos = 0;
    int aheadEnd = 0;
    std::uint8_t ahead[kAheadSize];
    std::uint8_t out[kOutSize];  // what a write under way sends
    int outLen = 0;              // bytes in `out`
    int outDone = 0;             // of them, what ended writes moved
  };
  static bool InUse(const Device& d) { return d.handle != INVALID_HANDLE_VALUE || d.socket; }
  Device* Find(std::int32_t handle);
  std::int32_t OpenSocket(int slot);
  // The socket bytes move on: the listening line's client, or the line itself.
  static SocketId IoSocket(const Device& d) { return d.listening ? d.conn : d.sock; }
  bool AcceptWaiting(Device& d);
  // Closes every connection waiting on a listening line that has a client.
  bool RefuseWaiting(Device& d);
  int EndClient(Device& d, DWORD err);
  int SocketFailed(Device& d, DWORD err);
  unsigned WaitSocket(Device& d, unsigned want, int timeoutMs);
  // The bytes waiting in the port's input queue; -1 when the port failed.
  int Queued(Device& d);
  bool OpenOverlapped(Device& d);
  int TakeAhead(Device& d, std::uint8_t* buffer, int size);
  // The overlapped transfers: start one, or take the result of one under
  // way (false when it failed; it may still be under way after true).
  bool StartRead(Device& d, DWORD count);
  bool Finish(HANDLE h, OVERLAPPED& ov, bool& underway, bool wait, DWORD& moved, bool& aborted);
  bool FinishRead(Device& d, bool wait);
  bool FinishWrite(Device& d, bool wait);
  bool StartWrite(Device& d);
  int ReadPort(Device& d, std::uint8_t* buffer, int size);
  int WritePort(Device& d, const std::uint8_t* buffer, int size);
  unsigned WaitPort(Device& d, unsigned want, int timeoutMs);
  // kWaitAttention for a key or a stop request; 0 after timeoutMs, or
  // earlier when `also` or `also2` is set.
  unsigned KeyOrStop(int timeoutMs, HANDLE also = nullptr, HANDLE also2 = nullptr);
  void Fail(const char* what, DWORD err);
  bool NotAPort();

  Device devices_[kMaxDevices];
  PeerRules rules_;
  bool socketsStarted_ = false;
  Win32Console* console_ = nullptr;
  char path_[512] = "";  // the device of the last open
  char failure_[1024] = "";
  bool peerClosed_ = false;
};

}  // namespace comdrive
