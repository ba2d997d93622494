/*
 * Turns frame headers and whole frames into wire bytes and back. EncodeFrame lays out header and
 * payload, then sums both into the last byte; DecodeFrame finds that byte through the header's
 * length and compares. The numbers are put together by shifts, so the host's byte order does not
 * matter.
 */
#include "wire/frame.h"

#include <cstring>

namespace comdrive {

// The tables are indexed by code, so their order must follow CommandCode. The two nullptr entries
// stand at 15 and 16, the reply codes, and keep MDIR at 17. The second table starts at 0x40: code
// 0x42 gives index 2, "CSUM".
const char* Mnemonic(std::uint8_t code) {
  static constexpr const char* kNames[] = {"PING", "INIT", "DATA", "RDIR", "CDIR", "CDRV",
                                           "NDRV", "OPEN", "CREA", "SEEK", "READ", "WRIT",
                                           "CLOS", "SPRS", "CPRS", nullptr, nullptr, "MDIR",
                                           "RNAM", "EXST", "RDLN", "DELE", "SDIR"};
  static constexpr const char* kOwn[] = {"CLAL", "REPL", "CSUM", "LSTF", "WOPN", "RMDR", "INFO", "MOVE", "WRTC", "LSTH", "LONG"};
  if (code >= 0x40 && code < 0x40 + sizeof(kOwn) / sizeof(kOwn[0])) return kOwn[code - 0x40];
  return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : nullptr;
}

std::int32_t GetLe32(const std::uint8_t* bytes) {
  // Each byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24 would
  // overflow a signed int.
  std::uint32_t v = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                    static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return static_cast<std::int32_t>(v);
}

void PutLe32(std::uint8_t* bytes, std::int32_t value) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  bytes[0] = static_cast<std::uint8_t>(v);
  bytes[1] = static_cast<std::uint8_t>(v >> 8);
  bytes[2] = static_cast<std::uint8_t>(v >> 16);
  bytes[3] = static_cast<std::uint8_t>(v >> 24);
}

FrameHeader FrameHeader::Decode(const std::uint8_t* bytes) {
  FrameHeader h;
  h.code = bytes[0];
  h.byte1 = bytes[1];
  h.index = bytes[2];
  h.byte3 = bytes[3];
  h.length = GetLe32(bytes + 4);
  return h;
}

void FrameHeader::Encode(std::uint8_t* bytes) const {
  bytes[0] = code;
  bytes[1] = byte1;
  bytes[2] = index;
  bytes[3] = byte3;
  PutLe32(bytes + 4, length);
}

std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count, std::uint8_t sum) {
  for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum;
}

std::vector<std::uint8_t> EncodeFrame(const FrameHeader& header, const std::uint8_t* payload, std::size_t size) {
  std::vector<std::uint8_t> frame(kHeaderSize + size + 1);
  header.Encode(frame.data());
  // An empty payload may come with a null pointer, which memcpy must not be given.
  if (size > 0) std::memcpy(frame.data() + kHeaderSize, payload, size);
  frame.back() = Checksum(frame.data(), kHeaderSize + size);
  return frame;
}

std::vector<std::uint8_t> EncodeFrame(std::uint8_t code, std::uint8_t index, const std::vector<std::uint8_t>& payload,
                                      std::uint8_t byte1, std::uint8_t byte3) {
  FrameHeader h;
  h.code = code;
  h.byte1 = byte1;
  h.index = index;
  h.byte3 = byte3;
  h.length = static_cast<std::int32_t>(payload.size());
  return EncodeFrame(h, payload.data(), payload.size());
}

bool DecodeFrame(const std::uint8_t* bytes, std::size_t size, DecodedFrame& frame) {
  frame = DecodedFrame{};
  if (size < kHeaderSize + 1) return false;
  frame.header = FrameHeader::Decode(bytes);
  // A negative length counts as no payload, so such a frame is whole at 9 bytes; the header still
  // shows the length as it came.
  std::size_t n = frame.header.length > 0 ? static_cast<std::size_t>(frame.header.length) : 0;
  if (size < kHeaderSize + n + 1) return false;
  frame.payload.assign(bytes + kHeaderSize, bytes + kHeaderSize + n);
  // A wrong sum still returns true, so callers must look at checksumOk too. With length 3 the sum
  // covers bytes 0 to 10, is compared with byte 11, and size becomes 12.
  frame.checksumOk = Checksum(bytes, kHeaderSize + n) == bytes[kHeaderSize + n];
  frame.size = kHeaderSize + n + 1;
  return true;
}

}  // namespace comdrive
