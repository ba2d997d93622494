#include "serial/channel_table.h"

#include <cstdlib>
#include <cstring>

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
constexpr int kDataSizes[4] = {5, 6, 7, 8};

}  // namespace

ChannelTable::ChannelTable(SerialDevices& devices) : devices_(devices) {
  for (int i = 0; i < kChannelCount; ++i) deviceNames_[i] = kDeviceNames[i];
}

std::uint16_t ChannelTable::InitChannelTable() {
  if (ready_) return 0;
  for (ChannelRecord& r : records_) {
    r.handle = kInvalidHandle;
    r.readFlag = r.writeFlag = r.binaryFlag = r.openFlag = 0;
  }
  ready_ = 1;
  return 1;
}

std::uint16_t ChannelTable::CloseAllChannels() {
  if (!ready_) return 0;
  for (ChannelIndex c = 0; c < kChannelCount; ++c) CloseChannel(c);
  ready_ = 0;
  return 1;
}

std::uint16_t ChannelTable::SetStreamMode(ChannelIndex channel, std::uint16_t stream, const char* deviceName) {
  if (InRange(channel)) {
    streamFlags_[channel] = stream;
    if (deviceName != nullptr) deviceNames_[channel] = deviceName;
  }
  return 1;
}

std::uint16_t ChannelTable::SetFifoMode(ChannelIndex channel, std::uint16_t fifo) {
  if (IsCom(channel)) fifoFlags_[channel] = fifo;
  return 1;
}

std::uint16_t ChannelTable::ConfigureChannel(ChannelIndex channel, std::uint16_t cts, std::uint16_t rts,
                                             std::int32_t dataSizeIndex, std::int32_t stopBitsCode,
                                             std::int32_t parityCode, std::int32_t baudIndex) {
  if (!InRange(channel)) return 0;
  ChannelRecord& r = records_[channel];
  r.readFlag = r.writeFlag = r.binaryFlag = r.openFlag = 0;
  if (streamFlags_[channel] || !IsCom(channel)) return 1;
  r.ctsFlag = cts;
  r.rtsFlag = rts;
  r.dataSizeIndex = dataSizeIndex;
  r.stopBitsCode = stopBitsCode;
  r.parityCode = parityCode;
  r.baudIndex = baudIndex;
  return 1;
}

LineTimeouts ChannelTable::PortTimeouts() {
  LineTimeouts t;
  t.readInterval = 25;
  t.readTotalMultiplier = 75;
  t.readTotalConstant = 1;
  t.writeTotalMultiplier = 75;
  t.writeTotalConstant = 1;
  return t;
}

LineSettings ChannelTable::PortSettings(const ChannelRecord& r) {
  LineSettings s;
  s.baudRate = static_cast<std::int32_t>(std::atol(BaudName(r.baudIndex)));
  s.dataBits = (r.dataSizeIndex >= 0 && r.dataSizeIndex < 4) ? kDataSizes[r.dataSizeIndex] : 8;
  s.parity = (r.parityCode == 1 || r.parityCode == 2) ? r.parityCode : 0;
  s.stopBits = r.stopBitsCode == 1 ? 2 : 1;
  s.ctsFlow = r.ctsFlag != 0;
  s.rtsHandshake = r.rtsFlag != 0;
  return s;
}

std::uint16_t ChannelTable::OpenChannel(ChannelIndex channel, const char* mode) {
  if (!InRange(channel) || records_[channel].openFlag) return 0;
  ChannelRecord& r = records_[channel];
  r.binaryFlag = std::strchr(mode, 'b') != nullptr;
  r.readFlag = std::strchr(mode, 'r') != nullptr && IsCom(channel);
  r.writeFlag = std::strchr(mode, 'w') != nullptr;
  if (!r.readFlag && !r.writeFlag) return 0;
  if (streamFlags_[channel]) {
    r.handle = devices_.Open(deviceNames_[channel]);
    r.openFlag = r.handle != kInvalidHandle;
    return r.openFlag;
  }
  if (!IsCom(channel)) return 0;
  r.handle = devices_.Open(deviceNames_[channel]);
  if (r.handle == kInvalidHandle) {
    r.openFlag = 0;
    return 0;
  }
  // Both steps always run; a port that rejects either is closed again so a
  // failed open never leaves a handle behind.
  bool settingsOk = devices_.ApplySettings(r.handle, PortSettings(r));
  bool timeoutsOk = devices_.ApplyTimeouts(r.handle, PortTimeouts());
  if (!settingsOk || !timeoutsOk) {
    devices_.Close(r.handle);
    r.handle = kInvalidHandle;
    r.openFlag = 0;
    return 0;
  }
  r.openFlag = 1;
  return 1;
}

std::uint16_t ChannelTable::CloseChannel(ChannelIndex channel) {
  if (!InRange(channel)) return 0;
  ChannelRecord& r = records_[channel];
  if (r.handle != kInvalidHandle) {
    devices_.Close(r.handle);
    r.handle = kInvalidHandle;
  }
  if (!r.openFlag) return 0;
  r.readFlag = r.writeFlag = r.openFlag = 0;
  return 1;
}

std::uint16_t ChannelTable::WriteChannelByte(ChannelIndex channel, int byte) {
  if (!InRange(channel) || !records_[channel].writeFlag) return 0;
  if (!streamFlags_[channel] && !IsCom(channel)) return 0;
  const ChannelRecord& r = records_[channel];
  if (r.handle == kInvalidHandle) return 0;
  return devices_.WriteByte(r.handle, static_cast<std::uint8_t>(byte & 0xFF)) == 1 ? 1 : 0;
}

std::uint16_t ChannelTable::ReadChannelByte(ChannelIndex channel, std::uint8_t* byte, std::uint8_t* status) {
  *status = 0;
  if (!IsCom(channel) || !records_[channel].readFlag) return 0;
  const ChannelRecord& r = records_[channel];
  if (r.handle == kInvalidHandle) return 0;
  std::uint8_t b = 0;
  if (devices_.ReadByte(r.handle, &b) != 1) return 0;
  *byte = b;
  return 1;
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

const char* ChannelTable::BaudName(std::int32_t index) {
  return index >= 0 && index < kBaudCount ? kBaudNames[index] : "";
}

}  // namespace comdrive
