// What the channel table needs of the operating system's serial devices.
// Devices are named by a handle; kInvalidHandle marks none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/peer_rules.h"

namespace comdrive {

constexpr std::int32_t kInvalidHandle = -1;

// Line settings as a plain value; each platform turns them into its own
// structure (termios here).
struct LineSettings {
  std::int32_t baudRate = 115200;
  int dataBits = 8;
  int parity = 0;    // 0 none, 1 odd, 2 even
  int stopBits = 1;  // 1 or 2
  bool ctsFlow = false;       // output waits for CTS
  bool rtsHandshake = false;  // RTS driven as input handshake; else held off
};

// How long a port's transfers may wait, in milliseconds. Every kind of
// line is waited on by the channel table, which keeps these limits; a port
// whose driver also keeps limits of its own is given them.
struct LineTimeouts {
  int byteGapMs = 0;    // the most silence between two bytes of one read
  int readByteMs = 0;   // the most a read waits for one byte
  int writeByteMs = 0;  // the most a write waits to hand over one byte
};

// Line errors, as bits of what TakeLineErrors returns.
enum LineError : std::uint32_t {
  kLineBreak = 1u << 0,           // the peer held the line in break
  kLineFraming = 1u << 1,         // a byte came without its stop bit
  kLineParity = 1u << 2,          // a byte came with a wrong parity bit
  kLineOverrun = 1u << 3,         // the receiver lost a byte before it was taken
  kLineInputOverflow = 1u << 4,   // the driver's input queue was full
  kLineOutputFull = 1u << 5,      // output was written to a full queue
  kLineDeviceIo = 1u << 6,        // a parallel device's I/O error
  kLineNotSelected = 1u << 7,     // a parallel device not selected
  kLineOutOfPaper = 1u << 8,      // a parallel device out of paper
  kLineDeviceTimeout = 1u << 9,   // a parallel device's time-out
  kLineModeRefused = 1u << 10,    // a mode the device does not have was asked
};

constexpr int kClientClosed = -2;
constexpr int kClientLost = -3;

// What a wait on a device can end on, as bits of its result.
enum WaitEvent : unsigned {
  kWaitLineIn = 0x01,      // bytes have arrived
  kWaitLineOut = 0x02,     // the device takes more output
  kWaitAttention = 0x04,   // an operator key, a stop request or a refusal to tell
  kWaitLineDown = 0x08,    // the device hung up or failed
};

// The connections a listening TCP line closed at once since it was last
// asked: while another client was served, or from an address not allowed.
struct LineRefusals {
  int busy = 0;
  char busyPeer[64] = "";  // "ADDR:PORT" of the last of them
  int notAllowed = 0;
  char notAllowedPeer[64] = "";

  // Counts one more, from `peer`.
  void Note(bool whileBusy, const char* peer);
  // Hands over what was counted and starts again; false when nothing was.
  bool Take(LineRefusals& out);
};

// Bytes move in runs: a read takes whatever has arrived, a write hands over
// what the device takes now, and one wait covers the line, the operator's
// keyboard and a request to stop, so none of them waits for another.
class SerialDevices {
 public:
  virtual ~SerialDevices() = default;
  // Opens the device exclusively. Returns a handle or kInvalidHandle.
  virtual std::int32_t Open(const char* name) = 0;
  virtual bool ApplySettings(std::int32_t handle, const LineSettings& settings) = 0;
  virtual bool ApplyTimeouts(std::int32_t handle, const LineTimeouts& timeouts) = 0;
  // Without waiting: the number of bytes moved, 0 when none could move now,
  // -1 when the device failed or hung up. A line that serves one client
  // after another (a listening TCP line) stays up when its client goes: it
  // gives kClientClosed for a client that closed its end, kClientLost for one
  // whose connection failed (FailureText says why), and takes the next
  // client at the next call.
  virtual int ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) = 0;
  virtual int WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) = 0;
  // Waits until the device is ready for what `want` asks (kWaitLineIn,
  // kWaitLineOut), a key or a stop request is waiting, or timeoutMs has
  // passed (negative: no limit). A handle of kInvalidHandle or a `want` of 0
  // waits for a key or a stop alone. Returns the events seen, 0 on time-out.
  virtual unsigned Wait(std::int32_t handle, unsigned want, int timeoutMs) = 0;
  // What has come and not been read is dropped. A line that is no terminal
  // is read empty, up to kMostDiscarded bytes: a peer that never stops
  // sending must not hold the caller here.
  virtual void DiscardInput(std::int32_t handle) = 0;
  static constexpr std::size_t kMostDiscarded = 1 << 18;
  virtual void Close(std::int32_t handle) = 0;
  // Returns the line errors (LineError bits) seen since the last call and
  // clears them.
  virtual std::uint32_t TakeLineErrors(std::int32_t handle) = 0;
  // Why the last Open, ApplySettings or ApplyTimeouts failed: one line for
  // the operator naming the device, the reason and what to do; "" if none.
  virtual const char* FailureText() const = 0;

  // True when the last failure was the peer of a TCP line closing its end
  // cleanly, the normal end of a session rather than a lost line.
  virtual bool PeerClosed() const { return false; }

  // A listening TCP line serves one client at a time; a connection that
  // comes meanwhile, or from an address `rules` leaves out, is closed at
  // once, and the wait under way ends with kWaitAttention so it is told.
  virtual void AllowPeers(const PeerRules& rules) { (void)rules; }
  // False when nothing was refused since the last call.
  virtual bool TakeRefusals(std::int32_t handle, LineRefusals& out) {
    (void)handle;
    (void)out;
    return false;
  }
  // Whether a listening line takes connections from beyond this machine.
  virtual bool ListensBeyondLoopback(std::int32_t handle) {
    (void)handle;
    return false;
  }
  // What the last Open could not set up that the operator may want to
  // know (a USB adapter left in its slow default mode); "" if nothing.
  virtual const char* OpenNote() const { return ""; }
};

}  // namespace comdrive
