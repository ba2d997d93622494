// The bytes on the wire: the 8-byte frame header, command codes, reply codes
// and the checksum. Numbers on the wire are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace comdrive {

constexpr std::uint8_t REPLY_ACK = 15;
constexpr std::uint8_t REPLY_NAK = 16;
constexpr int kHeaderSize = 8;
// The largest payload a frame carries: a piece of file data, or a listing.
constexpr std::int32_t kMaxPayload = 16384;

enum class CommandCode : std::uint8_t {
  PING = 0,
  INIT = 1,
  DATA = 2,
  RDIR = 3,
  CDIR = 4,
  CDRV = 5,
  NDRV = 6,
  OPEN = 7,
  CREA = 8,
  SEEK = 9,
  READ = 10,
  WRIT = 11,
  CLOS = 12,
  SPRS = 13,
  CPRS = 14,
  MDIR = 17,
  RNAM = 18,
  EXST = 19,
  RDLN = 20,
  DELE = 21,
  SDIR = 22,
  // comdrive's own requests, for its host client; a DOS client never sends
  // them, and a server without them answers REPLY_NAK.
  CLAL = 0x40,  // close every open file
  REPL = 0x41,  // a finished file takes an existing file's place
  CSUM = 0x42,  // CRC-32 of a range of an open file
  LSTF = 0x43,  // a listing from a position on
  WOPN = 0x44,  // an existing file opened to be written on, kept as it is
  RMDR = 0x45,  // an empty folder removed
  INFO = 0x46,  // what the server is and serves, as text
  MOVE = 0x47,  // an entry moved into another folder of its drive
  WRTC = 0x48,  // a piece written only when its CRC-32 holds
  LSTH = 0x49,  // LSTF with each entry's host name
  LONG = 0x4A,  // a file put, or a folder made, under a name as the host spells it
};

// The first code of comdrive's own requests: frames from 0x40 up come from
// a host client, which writes each frame whole.
constexpr std::uint8_t kFirstOwnCode = 0x40;

// The four-letter mnemonic of a request code, or nullptr for a code that is
// not a request (15, 16, 23 and up).
const char* Mnemonic(std::uint8_t code);

struct FrameHeader {
  std::uint8_t code = 0;
  std::uint8_t byte1 = 0;
  std::uint8_t index = 0;  // file slot or drive
  std::uint8_t byte3 = 0;
  std::int32_t length = 0;

  static FrameHeader Decode(const std::uint8_t* bytes);
  void Encode(std::uint8_t* bytes) const;
};

std::int32_t GetLe32(const std::uint8_t* bytes);
void PutLe32(std::uint8_t* bytes, std::int32_t value);

// Sum modulo 256 of the bytes, continuing from `sum`.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t count, std::uint8_t sum = 0);

// Whole frames as byte strings, for the programs that speak to a server
// (comdrive-client, the tests, the benchmarks); the server itself moves
// frames a byte at a time.
//
// The header (its length as given, which need not be the payload's), the
// payload and the checksum of both.
std::vector<std::uint8_t> EncodeFrame(const FrameHeader& header, const std::uint8_t* payload, std::size_t size);
std::vector<std::uint8_t> EncodeFrame(std::uint8_t code, std::uint8_t index, const std::vector<std::uint8_t>& payload,
                                      std::uint8_t byte1 = 0, std::uint8_t byte3 = 0);

struct DecodedFrame {
  FrameHeader header;
  std::vector<std::uint8_t> payload;
  bool checksumOk = false;
  std::size_t size = 0;  // bytes the frame took, checksum included
};
// Reads a frame from the start of `bytes`; false when they end before the
// checksum the header's length calls for.
bool DecodeFrame(const std::uint8_t* bytes, std::size_t size, DecodedFrame& frame);

}  // namespace comdrive
