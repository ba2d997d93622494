// The eleven channels of the server (LPT1, LPT2, COM1..COM9), their port
// settings, and one-byte transfers over them.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "serial/line_framing.h"

namespace comdrive {

// "tcp:HOST:PORT" or "tcp-listen:[ADDR:]PORT", with ",nullmodem", ",rfc2217",
// ",telnet" or ",raw" after it to choose the framing: a TCP line in place
// of a device.
bool IsTcpLineName(const char* device);
// "\\.\pipe\NAME": a named pipe an emulator offers on Windows.
bool IsPipeLineName(const char* device);
// Why such a name cannot be used (a port that is no number from 1 to
// 65535), or nullptr: a wrong command line, said before anything opens.
const char* TcpLineNameProblem(const char* device);

using ChannelIndex = std::int32_t;

constexpr int kChannelCount = 11;
constexpr int kBaudCount = 12;
// Bytes are read from the device and handed to it in runs of up to this many.
constexpr int kRunSize = 16384;

// A port's line settings, as a port-mode open applies them: the server's
// are 8 data bits, odd parity, one stop bit, 115200 bit/s, CTS output flow
// control and the RTS handshake.
struct ChannelSettings {
  bool cts = true;
  bool rts = true;
  std::int32_t dataSizeIndex = 3;  // 0..3: 5..8 data bits
  std::int32_t stopBitsCode = 0;   // 1 two stop bits, else one
  std::int32_t parityCode = 1;     // 0 none, 1 odd, 2 even
  std::int32_t baudIndex = kBaudCount - 1;
};

struct ChannelRecord {
  std::uint16_t readFlag = 0;
  std::uint16_t writeFlag = 0;
  std::uint16_t binaryFlag = 0;  // recorded only: bytes always pass unchanged
  std::uint16_t openFlag = 0;
  std::uint16_t ctsFlag = 0;
  std::uint16_t rtsFlag = 0;
  std::int32_t handle = kInvalidHandle;
  std::int32_t dataSizeIndex = 0;  // 0..3: 5..8 data bits
  std::int32_t parityCode = 0;     // 0 none, 1 odd, 2 even
  std::int32_t stopBitsCode = 0;   // 1 two stop bits, else one
  std::int32_t baudIndex = 0;
};

// The runs of one channel: bytes read from the device and not yet handed
// out, and bytes written by the link and not yet taken by the device.
struct ChannelRuns {
  std::uint8_t in[kRunSize];
  int inPos = 0;
  int inEnd = 0;
  std::uint8_t out[kRunSize];
  int outPos = 0;
  int outEnd = 0;
  bool down = false;  // the device failed or hung up since it was opened
  // The client of a listening line went (kClientClosed or kClientLost), 0
  // while none did: nothing moves until the program has taken it, so no
  // byte of one client's exchange reaches the next.
  int clientGone = 0;
  // A TCP line's framing; `wire` holds framed output not yet taken by the
  // device (empty while the line is plain, whose output goes from `out`).
  Framing framingChosen = Framing::Raw;
  LineFraming framing;
  std::uint8_t wire[kRunSize];
  int wirePos = 0;
  int wireEnd = 0;
};

class ChannelTable {
 public:
  ChannelTable(SerialDevices& devices, Clock& clock);
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // Each true when done, false when the channel cannot take it.
  bool InitChannelTable();
  bool CloseAllChannels();
  bool SetStreamMode(ChannelIndex channel, bool stream, const char* deviceName);
  bool ConfigureChannel(ChannelIndex channel, const ChannelSettings& settings);
  bool OpenChannel(ChannelIndex channel, const char* mode);
  bool CloseChannel(ChannelIndex channel);
  // A byte from or to the channel's current run when there is one; the
  // device is called only when the run is used up (or full).
  bool WriteChannelByte(ChannelIndex channel, int byte) {
    if (InRange(channel) && records_[channel].writeFlag && runs_[channel].outEnd < kRunSize &&
        records_[channel].handle != kInvalidHandle && (streamFlags_[channel] || IsCom(channel))) {
      ChannelRuns& runs = runs_[channel];
      runs.out[runs.outEnd++] = static_cast<std::uint8_t>(byte & 0xFF);
      return true;
    }
    return WriteChannelByteSlow(channel, byte);
  }
  bool ReadChannelByte(ChannelIndex channel, std::uint8_t* byte) {
    if (IsCom(channel) && records_[channel].readFlag && runs_[channel].inPos < runs_[channel].inEnd) {
      *byte = runs_[channel].in[runs_[channel].inPos++];
      return true;
    }
    return ReadChannelByteSlow(channel, byte);
  }

  // Many bytes at once, for payload: what the current input run holds (at
  // least one byte, waited for as ReadChannelByte waits; 0 when none came),
  // up to `max`; and as many of `count` bytes as the output run takes (at
  // least one, room made as WriteChannelByte makes it; 0 when none went).
  std::int32_t ReadChannelBlock(ChannelIndex channel, std::uint8_t* out, std::int32_t max);
  std::int32_t WriteChannelBlock(ChannelIndex channel, const std::uint8_t* data, std::int32_t count);

  // Hands the gathered output to the device, waiting up to the write
  // time-out for room; true when all of it went.
  bool FlushChannel(ChannelIndex channel);
  // Writes the gathered output, then waits up to timeoutMs (negative: no
  // limit) for input, a key or a stop. Returns the WaitEvent bits seen; a
  // closed channel waits for a key or a stop alone.
  unsigned WaitChannel(ChannelIndex channel, int timeoutMs);
  // Writes the gathered output, then waits up to timeoutMs for a key or a
  // stop alone: the line's input is left for later.
  unsigned WaitAttention(ChannelIndex channel, int timeoutMs);
  // Starts the line over after a resync: a port is closed and opened again
  // with nothing queued; a TCP line keeps its connection (a listening line
  // its socket and client) and drops only what has arrived. True when the
  // line is open afterwards.
  bool RestartChannel(ChannelIndex channel);
  // Drops every byte that has arrived and not been taken, here and in the
  // device, so that what follows starts clean.
  bool DiscardInput(ChannelIndex channel);
  // Bytes read from the device that the link has not taken yet.
  int InputBuffered(ChannelIndex channel) const;
  // True when the device failed or hung up since the channel was opened:
  // nothing will move until it is closed and opened again.
  bool LineDown(ChannelIndex channel) const { return InRange(channel) && runs_[channel].down; }
  // The framing a TCP line's peer was found to use, once after it was
  // recognised by its first bytes; Framing::Auto when there is no news.
  Framing TakeRecognisedFraming(ChannelIndex channel);
  // What a framed TCP peer told of its port; "" when nothing.
  void DescribePeer(ChannelIndex channel, char* out, int size) const;
  // How the client of a listening line went (kClientClosed, kClientLost),
  // or 0; what was under way with it is dropped, and the next client is
  // taken from here on.
  int TakeClientGone(ChannelIndex channel);
  // How many times the table has waited for the device, so a caller can
  // tell whether time may have passed since it last read the clock.
  std::uint32_t WaitCount() const { return waits_; }
  // True once a wait of this table ended on a key or a stop request;
  // cleared by the call.
  bool TakeAttention();

  static const char* ChannelName(ChannelIndex channel);
  static std::int32_t BaudIndexFor(std::int32_t rate);
  static const char* BaudName(std::int32_t index);
  // The rate in bit/s an entry runs the port at (0 for no entry).
  static std::int32_t BaudRate(std::int32_t index);

  // The time-outs every port-mode open applies, in milliseconds.
  static LineTimeouts PortTimeouts();
  // The line settings a port-mode open builds from a channel's record.
  static LineSettings PortSettings(const ChannelRecord& record);

  const ChannelRecord& Record(ChannelIndex channel) const { return records_[channel]; }
  SerialDevices& Devices() { return devices_; }
  // The device a channel opens instead of its own name; nullptr if none.
  const char* DeviceName(ChannelIndex channel) const { return InRange(channel) ? deviceNames_[channel] : nullptr; }

 private:
  static bool InRange(ChannelIndex channel) { return channel >= 0 && channel < kChannelCount; }
  static bool IsCom(ChannelIndex channel) { return channel >= 2 && channel < kChannelCount; }

  bool WriteChannelByteSlow(ChannelIndex channel, int byte);
  bool ReadChannelByteSlow(ChannelIndex channel, std::uint8_t* byte);
  int ReadWaitMs(ChannelIndex channel) const;
  int WriteWaitMs(ChannelIndex channel) const;
  long long NowMs();
  int LeftMs(long long deadline);
  long long Deadline(int waitMs);
  bool WaitUntil(ChannelRuns& runs, std::int32_t handle, unsigned want, long long deadline);
  // Moves gathered output to the device without waiting; false when the
  // device failed.
  bool PushOutput(ChannelRuns& runs, std::int32_t handle);
  static Framing FramingOfLine(const char* device);
  static bool OutputPending(const ChannelRuns& runs) {
    return runs.outPos < runs.outEnd || runs.wirePos < runs.wireEnd;
  }
  void ClientGone(ChannelRuns& runs, int how);
  bool Refill(ChannelIndex channel, int waitMs);
  bool MakeRoom(ChannelIndex channel, int waitMs);

  SerialDevices& devices_;
  Clock& clock_;
  ChannelRecord records_[kChannelCount];
  ChannelRuns runs_[kChannelCount];
  bool attention_ = false;
  std::uint32_t waits_ = 0;
  const char* deviceNames_[kChannelCount];
  bool streamFlags_[kChannelCount] = {};
  Framing framings_[kChannelCount] = {};
  bool ready_ = false;
};

}  // namespace comdrive
