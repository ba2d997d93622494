#include "protocol/link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drives/drive_table.h"
#include "protocol/log_text.h"
#include "protocol/request_handlers.h"
#include "wire/frame.h"

namespace comdrive {

namespace {

// Running totals wrap like the 32-bit counters they are.
std::uint32_t WrapAdd(std::uint32_t a, std::int32_t b) { return a + static_cast<std::uint32_t>(b); }

}  // namespace

Link::Link(ChannelTable& channels, DriveTable& drives, FileTable& files, DirListing& listing,
           FileMaintenance& maintenance, Clock& clock)
    : channels_(channels),
      drives_(drives),
      files_(files),
      clock_(clock),
      session_(clock),
      handlers_(std::make_unique<RequestHandlers>(session_, channels, drives, files, listing, maintenance)) {}

Link::~Link() = default;

// The time at the start of a step. While bytes flow from and to the
// channel's runs no time worth a millisecond passes between steps, so the
// clock is read again only after the channel waited or a block of work was
// done: a flowing transfer reads it about once a round instead of once a byte.
void Link::MarkStepTime(TimeMark& mark) {
  if (stepNowStale_ || channels_.WaitCount() != waitsAtStepNow_) {
    stepNow_ = clock_.Now();
    waitsAtStepNow_ = channels_.WaitCount();
    stepNowStale_ = false;
  }
  mark = stepNow_;
}

bool Link::StartLink(ChannelIndex channelIndex, LogStream* logStream, bool traceOn) {
  session_.log = logStream;
  session_.channel = channelIndex;
  trace = traceOn;
  lineMode = false;
  channel = channelIndex;
  state = LinkState::ReadHdr;
  tracedState = -1;
  pausedState = LinkState::Error;
  findex = 99;
  hdrByte1 = 0;
  tracedPos = -1;
  session_.totalRead = session_.totalWritten = 0;
  csum = 0;
  bool opened = channels_.OpenChannel(channel, "rwb") != 0;
  if (opened) drives_.InitDrives();
  pos = count = remain = 0;
  session_.MarkTime(silenceMark);
  return opened;
}

void Link::RunLink(LinkCommand command, std::int32_t steps) {
  flushRequested_ = false;
  stepNowStale_ = true;  // the caller may have waited before this round
  Carry(command);
  for (std::int32_t i = 0; i < steps; ++i) Step();
  if (flushRequested_) session_.log->Flush();
}

void Link::ResyncLink() {
  stepNowStale_ = true;
  // The line starts clean: the rest of a garbled frame still queued would
  // otherwise be read as new headers, each costing another silence.
  channels_.RestartChannel(channel);
  DropExchange();
  session_.log->Printf("TIMEOUT RESYNC !\n");
  flushRequested_ = true;
}

void Link::BreakOffFrame() {
  stepNowStale_ = true;
  // A WRIT's data has taken the place of its header.
  bool overwritten = state == LinkState::ReadToFile || state == LinkState::ReadCSumWrite;
  std::uint8_t code = overwritten ? frameCode_ : RBuff[0];
  char unnamed[16];
  const char* name = Mnemonic(code);
  if (name == nullptr) {
    std::snprintf(unnamed, sizeof unnamed, "code %02X", static_cast<unsigned>(code));
    name = unnamed;
  }
  if (state == LinkState::Error) {
    session_.log->Printf("BROKEN OFF: %s announced %ld bytes, more than a frame holds\n", name,
                         static_cast<long>(FrameHeader::Decode(RBuff).length));
  } else if (state == LinkState::ReadToFile) {
    // pos and count are those of the piece under way.
    session_.log->Printf("BROKEN OFF: %s stopped after %ld of its %ld data bytes\n", name,
                         static_cast<long>(transfer_.total - remain - (count - pos)), static_cast<long>(transfer_.total));
  } else if (state == LinkState::ReadCSumWrite) {
    session_.log->Printf("BROKEN OFF: %s stopped before its checksum\n", name);
  } else {
    session_.log->Printf("BROKEN OFF: %s stopped after %ld of %ld bytes\n", name, static_cast<long>(pos),
                         static_cast<long>(pos < kHeaderSize ? kHeaderSize : count + 1));
  }
  transfer_ = Transfer{};
  csum = 0;
  remain = count = pos = 0;
  state = LinkState::ReadHdr;
  flushRequested_ = true;
}

bool Link::FileUnderway(std::int64_t& done, std::int64_t& total, const char*& label, std::uint32_t& serial) const {
  if (session_.followed.slot < 0 || !files_.InUse(session_.followed.slot)) return false;
  // The request whose data is moving adds what it has moved so far.
  bool moving = state == LinkState::ReadToFile || state == LinkState::WriteFromFile ||
                (state == LinkState::Pause && (pausedState == LinkState::ReadToFile || pausedState == LinkState::WriteFromFile));
  std::int64_t current = 0;
  if (transfer_.underway && moving && findex == session_.followed.slot) {
    std::int32_t left = remain + (count - pos);
    current = transfer_.total - left < 0 ? 0 : transfer_.total - left;
  }
  done = session_.followed.moved + current;
  total = session_.followed.size;
  label = session_.followed.label;
  serial = session_.followed.serial;
  return true;
}

// A READ, RDLN or WRIT has moved all it will: it counts for its file.
void Link::TransferDone() {
  if (transfer_.underway && findex == session_.followed.slot) session_.followed.moved += transfer_.total;
  transfer_.underway = false;
}

std::int32_t Link::QuietMs() {
  bool still = state == LinkState::Pause || (state == LinkState::Error && !hostClient_);
  if (!still) return -1;
  // The next step re-arms the silence mark first.
  if (pos != silencePos) return 0;
  std::int32_t left = silenceLimitMs_ + 1 - session_.ElapsedMs(silenceMark);
  return left < 0 ? 0 : left;
}

void Link::DropExchange() {
  // Whoever speaks next is not known to be a host client.
  hostClient_ = false;
  transfer_ = Transfer{};
  session_.followed.slot = -1;
  files_.CloseAllFiles();
  csum = 0;
  remain = count = pos = 0;
  state = LinkState::ReadHdr;
}

bool Link::ReceiveByte() {
  if (!channels_.ReadChannelByte(channel, &RBuff[pos])) return false;
  csum = static_cast<std::uint8_t>(csum + RBuff[pos]);
  ++pos;
  return true;
}

bool Link::SendByte() {
  if (!channels_.WriteChannelByte(channel, WBuff[pos])) return false;
  csum = static_cast<std::uint8_t>(csum + WBuff[pos]);
  ++pos;
  return true;
}

void Link::SetReplyLength(std::int32_t length) { PutLe32(WBuff + 4, length); }

// A whole request whose checksum held goes to its handler; the reply's
// header (as received, ACK in front) takes what the handler answers.
void Link::InterpretRequest() {
  RequestHandlers::Request request{RBuff[0], findex, GetLe32(RBuff + 4), RBuff + kHeaderSize};
  RequestHandlers::Reply reply = handlers_->Answer(request, {WBuff[0], WBuff[2], 0}, WBuff + kHeaderSize);
  WBuff[0] = reply.code;
  WBuff[2] = reply.index;
  SetReplyLength(reply.length);
  count = kHeaderSize + reply.length;
}

// Payload moves in blocks: as much as the input run holds, or the output
// run takes, in one step. With the trace on every byte is a step of its
// own, so each shows as it does for headers and checksums.
void Link::ReceiveBlock() {
  if (trace) {
    ReceiveByte();
    return;
  }
  std::int32_t n = channels_.ReadChannelBlock(channel, RBuff + pos, count - pos);
  csum = Checksum(RBuff + pos, static_cast<std::size_t>(n), csum);
  pos += n;
}

// The rest of a garbled frame, dropped as it comes; each run that comes
// restarts the quiet after which the frame is broken off. The wait for it
// ends with that quiet, in stream mode too, so the break-off is never late.
void Link::DropArriving() {
  bool came = channels_.InputBuffered(channel) > 0;
  std::int32_t left = kOwnFrameGapMs + 1 - session_.ElapsedMs(silenceMark);
  if (!came && left > 0) came = (channels_.WaitChannel(channel, left) & kWaitLineIn) != 0;
  if (!came) return;
  channels_.DiscardInput(channel);
  MarkStepTime(silenceMark);
}

void Link::SendBlock() {
  if (trace) {
    SendByte();
    return;
  }
  std::int32_t n = channels_.WriteChannelBlock(channel, WBuff + pos, count - pos);
  csum = Checksum(WBuff + pos, static_cast<std::size_t>(n), csum);
  pos += n;
}

void Link::Step() {
  if (trace) TraceStep();
  bool moved = pos != silencePos;
  if (moved) {
    silencePos = pos;
    MarkStepTime(silenceMark);
  }
  // Waiting idle for a new header is normal; anywhere else a long silence
  // means the client is gone or out of step. A mark taken just now cannot
  // be old.
  // A line idle that long may have a new client, a DOS one as well.
  bool idle = state == LinkState::ReadHdr && pos == 0;
  if (!moved && session_.ElapsedMs(silenceMark) > silenceLimitMs_) {
    if (idle) {
      hostClient_ = false;
    } else {
      ResyncLink();
    }
  }
  // A host client's own request stopped in the middle: its client was
  // killed, and what comes next is a new client's, never this frame's. So
  // is any frame stopped while a host client holds the line: the line cut
  // or spoilt it (its length, its code), and what comes next is the
  // client's probe, never this frame's.
  bool ownArriving = (state == LinkState::ReadHdr && pos > 0) || state == LinkState::Read ||
                     state == LinkState::ReadCSumInterpret;
  bool receiving = !idle && state < LinkState::Write && state != LinkState::Pause;
  bool cut = (ownArriving && RBuff[0] >= kFirstOwnCode) || (hostClient_ && receiving);
  if (!moved && cut && session_.ElapsedMs(silenceMark) > kOwnFrameGapMs) BreakOffFrame();

  switch (state) {
    case LinkState::Error:
      // The rest of the oversized request stays unread until the resync;
      // a host client's is read off and dropped as it comes, so that the
      // quiet after it shows the line clean.
      remain = count = pos = 0;
      if (hostClient_) DropArriving();
      break;
    case LinkState::Pause:
      break;
    case LinkState::ReadHdr:
      if (pos < kHeaderSize) {
        ReceiveByte();
      } else {
        EvaluateHeader();
      }
      break;
    case LinkState::Read:
      // A payload comes in blocks, as a WRIT's does: a WRTC carries a
      // whole piece of a file.
      if (pos < count) {
        if (pos < kHeaderSize) {
          ReceiveByte();
        } else {
          ReceiveBlock();
        }
      } else {
        state = LinkState::ReadCSumInterpret;
      }
      break;
    case LinkState::ReadToFile:
      StateReadToFile();
      break;
    case LinkState::ReadCSumWrite:
      StateReadCSumWrite();
      break;
    case LinkState::ReadCSumInterpret:
      StateReadCSumInterpret();
      break;
    case LinkState::Write:
      StateWrite();
      break;
    case LinkState::WriteFromFile:
      StateWriteFromFile();
      break;
    case LinkState::WriteCSum:
      StateWriteCSum();
      break;
  }
}

void Link::EvaluateHeader() {
  stepNowStale_ = true;  // READ and RDLN look at the file
  FrameHeader h = FrameHeader::Decode(RBuff);
  frameCode_ = h.code;
  count = h.length;
  hdrByte1 = h.byte1;
  findex = h.index;
  // A code that names no request is taken whole like any other and
  // refused once its checksum is in.
  using Payload = RequestHandlers::Payload;
  const RequestHandlers::RequestKind* kind = RequestHandlers::FindKind(h.code);
  switch (kind != nullptr ? kind->payload : Payload::Whole) {
    case Payload::Position:
      HeaderSeek();
      break;
    case Payload::FileOut:
      HeaderRead(h, false);
      break;
    case Payload::LineOut:
      HeaderRead(h, true);
      break;
    case Payload::FileIn:
      HeaderWrit(h);
      break;
    case Payload::Whole:
      HeaderWithPayload(h);
      break;
  }
}

// A request on a file slot counts as a use of the slot.
void Link::SlotUsed() {
  if (findex >= 0 && findex < kFileSlotCount) session_.MarkTime(session_.slotUsed[findex]);
}

void Link::HeaderSeek() {
  SlotUsed();
  // The length field is the position; no payload follows.
  count = kHeaderSize;
  state = LinkState::Read;
}

void Link::HeaderRead(const FrameHeader& h, bool line) {
  SlotUsed();
  // The grant is fixed now, before the checksum, so the reply can start
  // as soon as the checksum byte is in.
  // Nothing is read where the client does not know the position: a slot
  // not open, or one whose last SEEK failed.
  bool open = files_.InUse(findex);
  bool placed = files_.HasPosition(findex);
  std::int64_t avail = !placed ? 0 : line ? files_.LineLength(findex) : files_.FileBytesLeft(findex);
  std::memcpy(WBuff, RBuff, kHeaderSize);
  WBuff[0] = placed ? REPLY_ACK : REPLY_NAK;
  // A negative count, or a position past the end, is granted nothing.
  std::int32_t n = static_cast<std::int32_t>(std::clamp<std::int64_t>(avail, 0, h.length < 0 ? 0 : h.length));
  remain = n;
  transfer_ = Transfer{};
  transfer_.total = n;
  transfer_.underway = n > 0;
  SetReplyLength(n);
  count = kHeaderSize;
  pos = 0;
  state = LinkState::ReadCSumWrite;
  lineMode = line;
  session_.totalRead = WrapAdd(session_.totalRead, n);
  if (session_.reportLevel) session_.log->Printf(line ? "RDLN %ld %lu\n" : "READ %ld %lu\n", static_cast<long>(n),
                               static_cast<unsigned long>(session_.totalRead));
  if (!open && session_.reportLevel) {
    session_.log->Printf("%s error: slot %ld is not open\n", line ? "RDLN" : "READ", static_cast<long>(findex));
  } else if (!placed && session_.reportLevel) {
    session_.log->Printf("%s error: slot %ld has no position since a SEEK failed\n", line ? "RDLN" : "READ",
                static_cast<long>(findex));
  }
  flushRequested_ = true;
}

void Link::HeaderWrit(const FrameHeader& h) {
  SlotUsed();
  // A negative length carries no data: the next byte is the checksum.
  std::int32_t carried = h.length > 0 ? h.length : 0;
  remain = carried;
  count = 0;
  pos = 0;
  state = LinkState::ReadToFile;
  transfer_ = Transfer{};
  // Data that cannot be written whole where the client thinks it goes is
  // received and dropped, and refused when the frame is complete: nothing
  // of it reaches the file.
  using Refusal = Transfer::Refusal;
  if (!files_.InUse(findex)) {
    transfer_.refusal = Refusal::SlotClosed;
  } else if (!files_.HasPosition(findex)) {
    transfer_.refusal = Refusal::NoPosition;
  } else if (std::int64_t at = files_.Position(findex); at < 0 || at + carried > kLargestDosFile) {
    transfer_.refusal = Refusal::PastLargest;
  }
  transfer_.total = carried;
  transfer_.underway = carried > 0 && transfer_.refusal == Refusal::None;
  session_.totalWritten = WrapAdd(session_.totalWritten, carried);
  if (session_.reportLevel) {
    session_.log->Printf("WRIT %ld %lu\n", static_cast<long>(h.length), static_cast<unsigned long>(session_.totalWritten));
  }
  flushRequested_ = true;
}

// Every other request: its payload comes whole into RBuff, or the frame is
// one no buffer holds.
void Link::HeaderWithPayload(const FrameHeader& h) {
  if (h.length <= BUFF_SIZEOF - kHeaderSize) {
    count = kHeaderSize + h.length;
    state = LinkState::Read;
  } else {
    state = LinkState::Error;
  }
}

void Link::StateReadToFile() {
  if (pos < count) {
    ReceiveBlock();
    return;
  }
  stepNowStale_ = true;  // a file piece takes its time
  using Refusal = Transfer::Refusal;
  if (count != 0 && transfer_.refusal == Refusal::None) {
    // Every piece goes to the file; the reply tells the first that failed.
    std::int32_t written = 0;
    FsResult wrote = files_.WriteFileChunk(findex, count, RBuff, written);
    if (!wrote.Ok() && files_.InUse(findex) && transfer_.writeFailure.Ok()) transfer_.writeFailure = wrote;
  }
  if (remain != 0) {
    count = remain < BUFF_SIZEOF ? remain : BUFF_SIZEOF;
    remain -= count;
    pos = 0;
    return;
  }
  // The header was overwritten by the data; the reply comes from what was
  // saved when it arrived. Data that did not reach the file is never
  // acknowledged: the client must not take it as stored.
  bool refused = transfer_.refusal != Refusal::None;
  WBuff[0] = !transfer_.writeFailure.Ok() || refused ? REPLY_NAK : REPLY_ACK;
  if (transfer_.refusal == Refusal::SlotClosed) {
    if (session_.reportLevel) session_.log->Printf("WRIT error: slot %ld is not open\n", static_cast<long>(findex));
    flushRequested_ = true;
  } else if (transfer_.refusal == Refusal::NoPosition) {
    if (session_.reportLevel) {
      session_.log->Printf("WRIT error: slot %ld has no position since a SEEK failed\n", static_cast<long>(findex));
    }
    flushRequested_ = true;
  } else if (transfer_.refusal == Refusal::PastLargest) {
    // Told at every level: a client's data was refused, not lost.
    session_.log->Printf("WRIT error: %s: %ld bytes would take the file past 4 GiB - 1 bytes; nothing written\n",
                Said(files_.Slot(findex).path).c_str(), static_cast<long>(transfer_.total));
    flushRequested_ = true;
  } else if (!transfer_.writeFailure.Ok()) {
    session_.log->Printf("WRIT error: %s: %s\n", Said(files_.Slot(findex).path).c_str(),
                files_.Tree().Describe(transfer_.writeFailure));
    flushRequested_ = true;
  }
  if (transfer_.writeFailure.Ok() && !refused) TransferDone();
  transfer_.underway = false;
  WBuff[1] = hdrByte1;
  WBuff[2] = static_cast<std::uint8_t>(findex);
  WBuff[3] = 0;
  SetReplyLength(0);
  pos = 0;
  count = kHeaderSize;
  remain = 0;
  state = LinkState::ReadCSumWrite;
}

void Link::StateReadCSumWrite() {
  if (!channels_.ReadChannelByte(channel, &rcsum)) return;
  if (trace) {
    session_.log->Printf("rcsum=%02X\n", rcsum);
    flushRequested_ = true;
  }
  if (rcsum != csum) {
    WBuff[0] = REPLY_NAK;
    SetReplyLength(0);
    pos = 0;
    count = kHeaderSize;
    remain = 0;
    transfer_.underway = false;  // no file data goes out
  } else if (remain != 0) {
    // The first piece is read before the header goes out, so a file that
    // shrank since the grant was fixed gets a reply as long as what was
    // read, never one padded out under a valid checksum.
    std::int32_t c = remain < BUFF_SIZEOF ? remain : BUFF_SIZEOF;
    stepNowStale_ = true;  // a file piece takes its time
    std::int32_t got = files_.ReadFileChunk(findex, c, WBuff + kHeaderSize);
    if (got < 0) got = 0;
    if (got < c) {
      std::int32_t granted = remain;
      remain = got;
      transfer_.total = got;
      SetReplyLength(got);
      session_.log->Printf("READ error: %s: %ld of the %ld bytes granted are there; the reply carries those\n",
                  Said(files_.Slot(findex).path).c_str(), static_cast<long>(got), static_cast<long>(granted));
      flushRequested_ = true;
    }
    transfer_.preRead = got;
    remain -= got;
  }
  state = LinkState::Write;
  csum = 0;
}

void Link::StateReadCSumInterpret() {
  if (!channels_.ReadChannelByte(channel, &rcsum)) {
    session_.log->Flush();
    return;
  }
  if (trace) session_.log->Printf("rcsum=%02X\n", rcsum);
  std::memcpy(WBuff, RBuff, kHeaderSize);
  bool match = csum == rcsum;
  WBuff[0] = match ? REPLY_ACK : REPLY_NAK;
  csum = 0;
  SetReplyLength(0);
  pos = 0;
  count = kHeaderSize;
  remain = 0;
  state = LinkState::Write;
  stepNowStale_ = true;  // so may a command
  if (match && RBuff[0] >= kFirstOwnCode) hostClient_ = true;
  if (match) InterpretRequest();
  session_.log->Flush();
}

void Link::StateWrite() {
  if (pos < count) {
    SendByte();
    return;
  }
  if (transfer_.preRead != 0) {
    // The piece read with the grant goes out where every piece does.
    std::memmove(WBuff, WBuff + kHeaderSize, static_cast<std::size_t>(transfer_.preRead));
    count = transfer_.preRead;
    pos = 0;
    transfer_.preRead = 0;
    state = LinkState::WriteFromFile;
    return;
  }
  if (remain != 0) {
    state = LinkState::WriteFromFile;
    return;
  }
  files_.SkipLineEnd(findex, lineMode);
  count = 0;
  pos = 0;
  state = LinkState::WriteCSum;
}

void Link::StateWriteFromFile() {
  if (pos < count) {
    SendBlock();
    return;
  }
  if (remain != 0) {
    std::int32_t c = remain < BUFF_SIZEOF ? remain : BUFF_SIZEOF;
    remain -= c;
    count = c;
    // The length went out with the header, so the whole piece announced
    // goes out whatever the file delivered. A shortfall (the file shrank
    // meanwhile) is sent as zeros, never as what the buffer held from an
    // earlier reply, and under a checksum that cannot match: the client
    // must not take it as the file's data.
    stepNowStale_ = true;  // a file piece takes its time
    std::int32_t got = files_.ReadFileChunk(findex, c, WBuff);
    if (got < 0) got = 0;
    if (got < c) {
      std::memset(WBuff + got, 0, static_cast<std::size_t>(c - got));
      if (!transfer_.shortRead) {
        session_.log->Printf("READ error: %s: the file shrank while it was sent; the reply is refused by its checksum\n",
                    Said(files_.Slot(findex).path).c_str());
        flushRequested_ = true;
      }
      transfer_.shortRead = true;
      transfer_.shortReadSeen = true;
    }
    pos = 0;
    return;
  }
  files_.SkipLineEnd(findex, lineMode);
  remain = count = pos = 0;
  state = LinkState::WriteCSum;
}

void Link::StateWriteCSum() {
  // Spoiled once: a byte the device did not take is sent again as it is.
  if (transfer_.shortRead) csum = static_cast<std::uint8_t>(~csum);
  transfer_.shortRead = false;
  if (!channels_.WriteChannelByte(channel, csum)) return;
  if (trace) {
    session_.log->Printf("wcsum=%02X\n", csum);
    flushRequested_ = true;
  }
  csum = 0;
  remain = count = pos = 0;
  state = LinkState::ReadHdr;
  if (!transfer_.shortReadSeen) TransferDone();
  transfer_.shortReadSeen = false;
  transfer_.underway = false;
}

}  // namespace comdrive
