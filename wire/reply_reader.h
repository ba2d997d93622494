// Reading one reply off a line, as the programs that speak to a server do
// (comdrive-client, the tests, the benchmarks): the header, the payload its
// length calls for, the checksum, each byte within a gap of the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/frame.h"

namespace comdrive {

// What replies are read from.
class ReplyLine {
 public:
  virtual ~ReplyLine() = default;
  // Up to `max` bytes of what has come, waiting at most `waitMs` for the
  // first; 0 when none came in that time.
  virtual std::size_t ReadSome(std::uint8_t* out, std::size_t max, int waitMs) = 0;
};

enum class ReplyRead {
  Whole,    // a reply that checks out
  Silent,   // not a byte came
  Cut,      // bytes came, then stopped before the reply was whole
  Garbled,  // a header no reply has, or a checksum that does not match
};

struct ReplyFrame {
  FrameHeader header;
  std::vector<std::uint8_t> payload;
  std::uint8_t head[kHeaderSize] = {};  // the header's bytes as they came
  std::uint8_t checksum = 0;            // the checksum byte as it came
  std::size_t bytesSeen = 0;            // how many bytes came, whole or not
  // The bytes that came, in order: header, payload, checksum.
  std::vector<std::uint8_t> Received() const;
};

// Reads one reply; `gapMs` is the longest wait for any one byte (a server
// moves every byte of a frame well within it). A reply carries code ACK
// or NAK, and a length from 0 to `maxLength`: kMaxPayload, or what a READ
// asked for where that is more.
ReplyRead ReadReply(ReplyLine& line, int gapMs, ReplyFrame& reply, std::int32_t maxLength = kMaxPayload);

}  // namespace comdrive
