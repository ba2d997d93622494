/*
 * Reads one reply in stages: header, payload, checksum. ReadAll does the waiting and adds to
 * bytesSeen as bytes arrive, so even a failed read leaves a count from which Received can rebuild
 * what came.
 */
#include "wire/reply_reader.h"

namespace comdrive {

namespace {

// Fills `out` with `count` bytes; false when the line went quiet for
// `gapMs` first.
bool ReadAll(ReplyLine& line, int gapMs, std::uint8_t* out, std::size_t count, std::size_t& seen) {
  std::size_t have = 0;
  while (have < count) {
    // A read may bring fewer bytes than asked for, and each call waits afresh: gapMs limits a
    // silence, not the whole reply.
    std::size_t n = line.ReadSome(out + have, count - have, gapMs);
    if (n == 0) return false;
    have += n;
    seen += n;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> ReplyFrame::Received() const {
  std::vector<std::uint8_t> out(head, head + (bytesSeen < kHeaderSize ? bytesSeen : kHeaderSize));
  if (bytesSeen <= kHeaderSize) return out;
  std::size_t more = bytesSeen - kHeaderSize;
  // The payload already has its full announced length when a reply is cut, so only the part that
  // arrived is copied: 12 bytes seen means 8 of header and 4 of payload.
  std::size_t fromPayload = more < payload.size() ? more : payload.size();
  out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(fromPayload));
  if (more > payload.size()) out.push_back(checksum);
  return out;
}

ReplyRead ReadReply(ReplyLine& line, int gapMs, ReplyFrame& reply, std::int32_t maxLength) {
  reply.bytesSeen = 0;
  reply.payload.clear();
  std::uint8_t* head = reply.head;
  if (!ReadAll(line, gapMs, head, kHeaderSize, reply.bytesSeen)) {
    return reply.bytesSeen == 0 ? ReplyRead::Silent : ReplyRead::Cut;
  }
  reply.header = FrameHeader::Decode(head);
  const FrameHeader& h = reply.header;
  // Checked before the resize, so a garbled length cannot ask for a huge buffer.
  if ((h.code != REPLY_ACK && h.code != REPLY_NAK) || h.length < 0 || h.length > maxLength) {
    return ReplyRead::Garbled;
  }
  reply.payload.resize(static_cast<std::size_t>(h.length));
  if (!ReadAll(line, gapMs, reply.payload.data(), reply.payload.size(), reply.bytesSeen) ||
      !ReadAll(line, gapMs, &reply.checksum, 1, reply.bytesSeen)) {
    return ReplyRead::Cut;
  }
  if (reply.checksum != Checksum(reply.payload.data(), reply.payload.size(), Checksum(head, kHeaderSize))) {
    return ReplyRead::Garbled;
  }
  return ReplyRead::Whole;
}

}  // namespace comdrive
