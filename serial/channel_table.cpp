#include "serial/channel_table.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "platform/socket_line_name.h"

namespace comdrive {

namespace {

constexpr const char* kDeviceNames[kChannelCount] = {"LPT1", "LPT2", "COM1", "COM2", "COM3", "COM4",
                                                     "COM5", "COM6", "COM7", "COM8", "COM9"};
constexpr const char* kDisplayNames[kChannelCount] = {"???",  "???",  "COM1", "COM2", "COM3", "COM4",
                                                      "COM5", "COM6", "COM7", "COM8", "COM9"};
constexpr const char* kBaudNames[kBaudCount] = {"110",  "150",  "300",   "600",   "1200",  "2400",
                                                "4800", "9600", "19200", "38400", "56000", "115200"};
// The search list of BaudIndexFor: every entry but the last.
constexpr std::int32_t kBaudSearch[kBaudCount - 1] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000};
// The rate each entry runs the port at. The entry named 56000 runs at
// 57600: what the usage text offers, and what a PC's UART makes of it
// (115200 divided by 2); a line at 56000 would be 2.8 % off such a client.
constexpr std::int32_t kBaudRates[kBaudCount] = {110,  150,  300,   600,   1200,  2400,
                                                 4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kDataSizes[4] = {5, 6, 7, 8};

}  // namespace

ChannelTable::ChannelTable(SerialDevices& devices, Clock& clock) : devices_(devices), clock_(clock) {
  for (int i = 0; i < kChannelCount; ++i) {
    deviceNames_[i] = kDeviceNames[i];
    framings_[i] = Framing::Raw;
  }
}

bool ChannelTable::InitChannelTable() {
  if (ready_) return false;
  for (ChannelRecord& r : records_) {
    r.handle = kInvalidHandle;
    r.readFlag = r.writeFlag = r.binaryFlag = r.openFlag = 0;
  }
  ready_ = true;
  return true;
}

bool ChannelTable::CloseAllChannels() {
  if (!ready_) return false;
  for (ChannelIndex c = 0; c < kChannelCount; ++c) CloseChannel(c);
  ready_ = false;
  return true;
}

bool ChannelTable::SetStreamMode(ChannelIndex channel, bool stream, const char* deviceName) {
  if (InRange(channel)) {
    streamFlags_[channel] = stream;
    if (deviceName != nullptr) deviceNames_[channel] = deviceName;
    framings_[channel] = FramingOfLine(deviceNames_[channel]);
  }
  return true;
}

// The framing a device name asks for: a TCP line's word, else its first
// bytes decide; every other device carries bytes as they are.
Framing ChannelTable::FramingOfLine(const char* device) {
  if (!IsTcpLineName(device)) return Framing::Raw;
  const char* comma = std::strrchr(device, ',');
  Framing chosen = Framing::Auto;
  if (comma != nullptr && FramingFromWord(comma + 1, chosen)) return chosen;
  return Framing::Auto;
}

Framing ChannelTable::TakeRecognisedFraming(ChannelIndex channel) {
  if (!InRange(channel) || !runs_[channel].framing.TakeRecognised()) return Framing::Auto;
  return runs_[channel].framing.Mode();
}

void ChannelTable::DescribePeer(ChannelIndex channel, char* out, int size) const {
  out[0] = '\0';
  if (InRange(channel)) runs_[channel].framing.DescribePeer(out, size);
}

bool ChannelTable::ConfigureChannel(ChannelIndex channel, const ChannelSettings& settings) {
  if (!InRange(channel)) return false;
  ChannelRecord& r = records_[channel];
  r.readFlag = r.writeFlag = r.binaryFlag = r.openFlag = 0;
  if (streamFlags_[channel] || !IsCom(channel)) return true;
  r.ctsFlag = settings.cts;
  r.rtsFlag = settings.rts;
  r.dataSizeIndex = settings.dataSizeIndex;
  r.stopBitsCode = settings.stopBitsCode;
  r.parityCode = settings.parityCode;
  r.baudIndex = settings.baudIndex;
  return true;
}

LineTimeouts ChannelTable::PortTimeouts() {
  LineTimeouts t;
  t.byteGapMs = 25;
  t.readByteMs = 75 + 1;  // 75 ms for the byte, 1 ms for the read
  t.writeByteMs = 75 + 1;
  return t;
}

bool IsTcpLineName(const char* device) { return IsSocketLineName(device); }

bool IsPipeLineName(const char* device) {
  static const char kPrefix[] = "\\\\.\\pipe\\";
  if (device == nullptr) return false;
  for (std::size_t i = 0; kPrefix[i] != '\0'; ++i) {
    char c = device[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

const char* TcpLineNameProblem(const char* device) {
  if (!IsTcpLineName(device)) return nullptr;
  const char* comma = std::strchr(device, ',');
  Framing framing = Framing::Auto;
  if (comma != nullptr && !FramingFromWord(comma + 1, framing)) {
    return "the word after the comma chooses the framing: nullmodem, telnet (an emulator's Telnet line), rfc2217 (a Telnet serial server) or raw";
  }
  const char* end = comma != nullptr ? comma : device + std::strlen(device);
  const char* colon = end;
  while (colon > device && *colon != ':') --colon;
  const char* port = colon + 1;
  if (std::strncmp(device, "tcp:", 4) == 0 && colon == device + 3) return "write tcp:HOST:PORT";
  long value = 0;
  for (const char* c = port; c < end; ++c) {
    if (*c < '0' || *c > '9' || value > 65535) return "the TCP port must be a number from 1 to 65535";
    value = value * 10 + (*c - '0');
  }
  if (port == end || value < 1 || value > 65535) return "the TCP port must be a number from 1 to 65535";
  return nullptr;
}

LineSettings ChannelTable::PortSettings(const ChannelRecord& r) {
  LineSettings s;
  s.baudRate = r.baudIndex >= 0 && r.baudIndex < kBaudCount ? kBaudRates[r.baudIndex] : 0;
  s.dataBits = (r.dataSizeIndex >= 0 && r.dataSizeIndex < 4) ? kDataSizes[r.dataSizeIndex] : 8;
  s.parity = (r.parityCode == 1 || r.parityCode == 2) ? r.parityCode : 0;
  s.stopBits = r.stopBitsCode == 1 ? 2 : 1;
  s.ctsFlow = r.ctsFlag != 0;
  s.rtsHandshake = r.rtsFlag != 0;
  return s;
}

bool ChannelTable::OpenChannel(ChannelIndex channel, const char* mode) {
  if (!InRange(channel) || records_[channel].openFlag) return false;
  ChannelRecord& r = records_[channel];
  r.binaryFlag = std::strchr(mode, 'b') != nullptr;
  r.readFlag = std::strchr(mode, 'r') != nullptr && IsCom(channel);
  r.writeFlag = std::strchr(mode, 'w') != nullptr;
  if (!r.readFlag && !r.writeFlag) return false;
  runs_[channel] = ChannelRuns{};
  runs_[channel].framingChosen = framings_[channel];
  runs_[channel].framing.Start(framings_[channel]);
  if (streamFlags_[channel]) {
    r.handle = devices_.Open(deviceNames_[channel]);
    r.openFlag = r.handle != kInvalidHandle;
    return r.openFlag;
  }
  if (!IsCom(channel)) return false;
  r.handle = devices_.Open(deviceNames_[channel]);
  if (r.handle == kInvalidHandle) {
    r.openFlag = 0;
    return false;
  }
  // Both steps always run; a port that rejects either is closed again so a
  // failed open never leaves a handle behind.
  bool settingsOk = devices_.ApplySettings(r.handle, PortSettings(r));
  bool timeoutsOk = devices_.ApplyTimeouts(r.handle, PortTimeouts());
  if (!settingsOk || !timeoutsOk) {
    devices_.Close(r.handle);
    r.handle = kInvalidHandle;
    r.openFlag = 0;
    return false;
  }
  r.openFlag = 1;
  return true;
}

bool ChannelTable::CloseChannel(ChannelIndex channel) {
  if (!InRange(channel)) return false;
  ChannelRecord& r = records_[channel];
  if (r.handle != kInvalidHandle) {
    // What the device takes now still goes; the rest of a reply that cannot
    // be delivered is dropped with the channel.
    PushOutput(runs_[channel], r.handle);
    devices_.Close(r.handle);
    r.handle = kInvalidHandle;
  }
  runs_[channel] = ChannelRuns{};
  if (!r.openFlag) return false;
  r.readFlag = r.writeFlag = r.openFlag = 0;
  return true;
}

// Port mode waits as long as the time-outs allow one byte; stream mode as
// long as it takes.
int ChannelTable::ReadWaitMs(ChannelIndex channel) const {
  if (streamFlags_[channel]) return -1;
  return PortTimeouts().readByteMs;
}

int ChannelTable::WriteWaitMs(ChannelIndex channel) const {
  if (streamFlags_[channel]) return -1;
  return PortTimeouts().writeByteMs;
}

long long ChannelTable::NowMs() {
  return MsOf(clock_.Now());
}

// Milliseconds until the deadline (negative deadline: no limit, -1).
int ChannelTable::LeftMs(long long deadline) {
  if (deadline < 0) return -1;
  long long left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

long long ChannelTable::Deadline(int waitMs) { return waitMs < 0 ? -1 : NowMs() + waitMs; }

// One wait toward the deadline for what `want` asks of the line (for a key
// or a stop alone once the device failed, so the caller does not spin).
// False when the deadline passed or a key or a stop ended the wait.
bool ChannelTable::WaitUntil(ChannelRuns& runs, std::int32_t handle, unsigned want, long long deadline) {
  int left = LeftMs(deadline);
  if (left == 0) return false;
  ++waits_;
  unsigned events = devices_.Wait(handle, runs.down ? 0u : want, left);
  if (events & kWaitAttention) {
    attention_ = true;
    return false;
  }
  if (events & kWaitLineDown) runs.down = true;
  return events != 0;
}

// The client of a listening line went: what was in the runs belonged to it.
void ChannelTable::ClientGone(ChannelRuns& runs, int how) {
  runs.clientGone = how;
  runs.inPos = runs.inEnd = 0;
  runs.outPos = runs.outEnd = 0;
  runs.wirePos = runs.wireEnd = 0;
  // The next client's framing is its own.
  runs.framing.Start(runs.framingChosen);
}

int ChannelTable::TakeClientGone(ChannelIndex channel) {
  if (!InRange(channel)) return 0;
  ChannelRuns& runs = runs_[channel];
  int how = runs.clientGone;
  // Bytes gathered since belong to the exchange that is being dropped.
  if (how != 0) ClientGone(runs, 0);
  return how;
}

bool ChannelTable::PushOutput(ChannelRuns& runs, std::int32_t handle) {
  if (runs.clientGone != 0) {
    runs.outPos = runs.outEnd = 0;
    runs.wirePos = runs.wireEnd = 0;
    return true;
  }
  for (;;) {
    // A framed line sends its answers and framed output from `wire`; a
    // plain one straight from `out`.
    bool framed = !runs.framing.Plain() || runs.wirePos < runs.wireEnd;
    if (framed && runs.wirePos == runs.wireEnd) {
      runs.wirePos = 0;
      runs.wireEnd = runs.framing.TakeAnswers(runs.wire, kRunSize);
      int used = 0;
      runs.wireEnd += runs.framing.Encode(runs.out + runs.outPos, runs.outEnd - runs.outPos, runs.wire + runs.wireEnd,
                                          kRunSize - runs.wireEnd, used);
      runs.outPos += used;
    }
    const std::uint8_t* from = framed ? runs.wire + runs.wirePos : runs.out + runs.outPos;
    int count = framed ? runs.wireEnd - runs.wirePos : runs.outEnd - runs.outPos;
    if (count == 0) break;
    int n = devices_.WriteSome(handle, from, count);
    if (n == kClientClosed || n == kClientLost) {
      ClientGone(runs, n);
      return true;
    }
    if (n < 0) {
      runs.down = true;
      return false;
    }
    if (n == 0) break;
    (framed ? runs.wirePos : runs.outPos) += n;
  }
  if (runs.outPos == runs.outEnd) runs.outPos = runs.outEnd = 0;
  return true;
}

// Reads the next run of input, writing gathered output first and while it
// waits, so a reply is never held back by a wait for the next request.
bool ChannelTable::Refill(ChannelIndex channel, int waitMs) {
  ChannelRuns& runs = runs_[channel];
  std::int32_t handle = records_[channel].handle;
  long long deadline = Deadline(waitMs);
  for (;;) {
    // A device that failed is not asked again until it is reopened.
    if (!runs.down) PushOutput(runs, handle);
    if (runs.clientGone != 0) return false;
    if (!runs.down) {
      int n = devices_.ReadSome(handle, runs.in, kRunSize);
      // A framed peer's own signs are taken off here; a run of nothing but
      // them is no input, and its answers go out at once.
      if (n > 0) n = runs.framing.Decode(runs.in, n);
      if (n > 0) {
        runs.inPos = 0;
        runs.inEnd = n;
        return true;
      }
      if (n == 0 && !runs.framing.Plain()) PushOutput(runs, handle);
      if (n == kClientClosed || n == kClientLost) {
        ClientGone(runs, n);
        return false;
      }
      if (n < 0) runs.down = true;
    }
    unsigned want = kWaitLineIn | (OutputPending(runs) ? kWaitLineOut : 0u);
    if (!WaitUntil(runs, handle, want, deadline)) return false;
  }
}

// Waits until the gathered output has room for one more byte.
bool ChannelTable::MakeRoom(ChannelIndex channel, int waitMs) {
  ChannelRuns& runs = runs_[channel];
  std::int32_t handle = records_[channel].handle;
  long long deadline = Deadline(waitMs);
  for (;;) {
    if (!runs.down) PushOutput(runs, handle);
    if (runs.clientGone != 0) return false;
    if (runs.outEnd < kRunSize) return true;
    if (runs.outPos > 0) {
      std::memmove(runs.out, runs.out + runs.outPos, static_cast<std::size_t>(runs.outEnd - runs.outPos));
      runs.outEnd -= runs.outPos;
      runs.outPos = 0;
      return true;
    }
    if (!WaitUntil(runs, handle, kWaitLineOut, deadline)) return false;
  }
}

bool ChannelTable::WriteChannelByteSlow(ChannelIndex channel, int byte) {
  if (!InRange(channel) || !records_[channel].writeFlag) return false;
  if (!streamFlags_[channel] && !IsCom(channel)) return false;
  if (records_[channel].handle == kInvalidHandle) return false;
  ChannelRuns& runs = runs_[channel];
  // The byte counts as written once it is gathered; the run goes to the
  // device when it is full or before the next wait for input.
  if (runs.clientGone != 0) return false;
  if (runs.outEnd == kRunSize && !MakeRoom(channel, WriteWaitMs(channel))) return false;
  runs.out[runs.outEnd++] = static_cast<std::uint8_t>(byte & 0xFF);
  return true;
}

bool ChannelTable::ReadChannelByteSlow(ChannelIndex channel, std::uint8_t* byte) {
  if (!IsCom(channel) || !records_[channel].readFlag) return false;
  if (records_[channel].handle == kInvalidHandle) return false;
  ChannelRuns& runs = runs_[channel];
  if (runs.clientGone != 0) return false;
  if (runs.inPos == runs.inEnd && !Refill(channel, ReadWaitMs(channel))) return false;
  *byte = runs.in[runs.inPos++];
  return true;
}

std::int32_t ChannelTable::ReadChannelBlock(ChannelIndex channel, std::uint8_t* out, std::int32_t max) {
  if (max <= 0 || !ReadChannelByte(channel, out)) return 0;
  ChannelRuns& runs = runs_[channel];
  std::int32_t more = std::min(max - 1, runs.inEnd - runs.inPos);
  std::memcpy(out + 1, runs.in + runs.inPos, static_cast<std::size_t>(more));
  runs.inPos += more;
  return 1 + more;
}

std::int32_t ChannelTable::WriteChannelBlock(ChannelIndex channel, const std::uint8_t* data, std::int32_t count) {
  if (count <= 0 || !WriteChannelByte(channel, data[0])) return 0;
  ChannelRuns& runs = runs_[channel];
  std::int32_t more = std::min(count - 1, kRunSize - runs.outEnd);
  std::memcpy(runs.out + runs.outEnd, data + 1, static_cast<std::size_t>(more));
  runs.outEnd += more;
  return 1 + more;
}

bool ChannelTable::FlushChannel(ChannelIndex channel) {
  if (!InRange(channel) || records_[channel].handle == kInvalidHandle) return false;
  ChannelRuns& runs = runs_[channel];
  std::int32_t handle = records_[channel].handle;
  long long deadline = Deadline(WriteWaitMs(channel));
  for (;;) {
    if (runs.down || !PushOutput(runs, handle)) return false;
    if (!OutputPending(runs)) return true;
    if (!WaitUntil(runs, handle, kWaitLineOut, deadline)) return false;
  }
}

unsigned ChannelTable::WaitChannel(ChannelIndex channel, int timeoutMs) {
  bool open = InRange(channel) && records_[channel].handle != kInvalidHandle;
  if (!open) {
    ++waits_;
    unsigned events = devices_.Wait(kInvalidHandle, 0, timeoutMs);
    if (events & kWaitAttention) attention_ = true;
    return events;
  }
  ChannelRuns& runs = runs_[channel];
  if (runs.inPos < runs.inEnd) return kWaitLineIn;
  if (runs.clientGone != 0) return kWaitLineIn;  // for the program to take
  FlushChannel(channel);
  std::int32_t handle = records_[channel].handle;
  unsigned want = runs.down ? 0u : kWaitLineIn | (OutputPending(runs) ? kWaitLineOut : 0u);
  ++waits_;
  unsigned events = devices_.Wait(handle, want, timeoutMs);
  if (events & kWaitAttention) attention_ = true;
  if (events & kWaitLineDown) runs.down = true;
  return events;
}

bool ChannelTable::RestartChannel(ChannelIndex channel) {
  if (InRange(channel) && IsTcpLineName(deviceNames_[channel]) && records_[channel].handle != kInvalidHandle) {
    DiscardInput(channel);
    return true;
  }
  CloseChannel(channel);
  if (!OpenChannel(channel, "rwb")) return false;
  DiscardInput(channel);
  return true;
}

unsigned ChannelTable::WaitAttention(ChannelIndex channel, int timeoutMs) {
  if (InRange(channel) && records_[channel].handle != kInvalidHandle) FlushChannel(channel);
  ++waits_;
  unsigned events = devices_.Wait(kInvalidHandle, 0, timeoutMs);
  if (events & kWaitAttention) attention_ = true;
  return events;
}

bool ChannelTable::DiscardInput(ChannelIndex channel) {
  if (!InRange(channel) || records_[channel].handle == kInvalidHandle) return false;
  runs_[channel].inPos = runs_[channel].inEnd = 0;
  devices_.DiscardInput(records_[channel].handle);
  return true;
}

int ChannelTable::InputBuffered(ChannelIndex channel) const {
  return InRange(channel) ? runs_[channel].inEnd - runs_[channel].inPos : 0;
}

bool ChannelTable::TakeAttention() {
  bool seen = attention_;
  attention_ = false;
  return seen;
}

const char* ChannelTable::ChannelName(ChannelIndex channel) {
  return InRange(channel) ? kDisplayNames[channel] : "???";
}

std::int32_t ChannelTable::BaudIndexFor(std::int32_t rate) {
  if (rate == 57600) rate = 56000;
  if (rate <= 110) return 0;
  for (int i = 0; i < kBaudCount - 1; ++i) {
    if (kBaudSearch[i] >= rate) return i;
  }
  return kBaudCount - 1;
}

std::int32_t ChannelTable::BaudRate(std::int32_t index) {
  return index >= 0 && index < kBaudCount ? kBaudRates[index] : 0;
}

const char* ChannelTable::BaudName(std::int32_t index) {
  return index >= 0 && index < kBaudCount ? kBaudNames[index] : "";
}

}  // namespace comdrive
