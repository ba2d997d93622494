#include "tools/client_session.h"

#include <algorithm>
#include <limits>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "wire/packed_name.h"
#include "platform/process.h"
#include "platform/stream_offsets.h"
#include "wire/crc32.h"
#include "wire/dir_entry.h"
#include "wire/short_name.h"

namespace comdrive {

namespace {

// After a broken exchange the server starts over once it has heard nothing
// for ten seconds; the line is clean when it has been quiet a little longer.
constexpr long long kServerSilenceMs = 11000;
// How often one exchange, or one piece of a file, is tried before the line
// is given up on.
constexpr int kAttempts = 8;
// A piece moved after a broken one is smaller, down to this; a run of
// good ones doubles it again.
constexpr std::int32_t kLeastPiece = 1024;
// The first reply of a session is waited for this long before one more
// try: longer than the quiet after which a server drops a frame a killed
// client left unfinished.
constexpr int kFirstReplyMs = 800;
// A READ asks for this much at most: the server sends it in pieces of
// 16 KiB within one frame, so the line carries fewer requests and replies
// for the same bytes; a broken one is asked again in smaller ones.
constexpr std::int32_t kLargestRead = 1 << 18;
// Pieces asked for (READ) or sent (WRIT, WRTC) before the reply to the
// first is read: the server stores or reads one while the next ones cross
// the line.
constexpr std::size_t kPiecesAhead = 2;
// Good pieces in a row after which the piece size doubles again.
constexpr int kGoodBeforeLarger = 8;
// A WRTC's data: a frame of header, CRC-32 and data fills the server's buffer.
constexpr std::int32_t kMaxCheckedPiece = kMaxPayload - kHeaderSize - 4;
// The most requests one exchange of small puts holds. The client sends
// their data before it reads a reply, so their replies (nine bytes each,
// none with a payload) must wait in the line's buffers meanwhile: this
// many fill less than half of the 4 KiB a serial driver buffers each way.
constexpr std::size_t kMostPutAsks = 200;
// After a broken exchange, replies still under way come within this quiet.
constexpr int kDrainQuietMs = 500;
// A line that never goes quiet for that long within this time is a server
// that keeps sending: no reply of ours is coming from it.
constexpr long long kLongestDrainMs = 15000;
// A frame the line does not take within this time is given up on (flow
// control held against us).
constexpr long long kLongestSendMs = 10000;
// Once a stop is asked for, replies already under way get this long to
// come, so the line is left clean; then every wait ends at once. Each
// whole reply that comes meanwhile (the copy winding up on a slow line)
// gives as long again, up to kLongestStopMs in all; bytes that make no
// reply give nothing.
constexpr long long kStopGraceMs = 900;
constexpr long long kLongestStopMs = 5000;
// A listing past this many entries is a server that lists without end (a
// host folder may hold more than a DOS one, but not this many).
constexpr std::size_t kMostEntries = 1 << 20;
// RDIRs one listing may take when narrowed in parts: a folder of 100,000
// entries takes some 10,000 at worst.
constexpr int kMostListRequests = 1 << 16;
// CSUM's length for "to the file's end".
constexpr std::int32_t kWholeFile = 0x7FFFFFFF;
constexpr std::uint32_t kListEnd = 0xFFFFFFFF;

const char* const kNoAnswerAtAll =
    "no answer at all; check that comdrive runs on the other end, and the device, the cable, the speed "
    "(--baud) and the flow control (--nocts --norts for a cable without RTS/CTS)";

// A TCP line the server closes before its first reply: it serves another
// client (or leaves this machine out of --allow).
const char* const kLineBusy =
    "the server's line is busy with another client (or the server's --allow leaves this machine out); "
    "try again when that client is done";

long long Ms(Clock& clock) { return MsOf(clock.Now()); }

// Whether a text is UTF-8 at all (a name that is not is taken as DOS
// bytes as it is).
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::string RemotePath::Text() const {
  std::string t(1, drive);
  t += ":";
  for (const std::string& p : parts) t += "\\" + p;
  // A drive's root as a person writes it (and never "C:: ..." in a message).
  if (parts.empty()) t += "\\";
  return t;
}

bool ParseRemotePath(const std::string& text, RemotePath& path) {
  if (text.size() < 2 || text[1] != ':') return false;
  char d = UpperAscii(text[0]);
  if (!((d >= 'A' && d <= 'Z') || (d >= '0' && d <= '5'))) return false;
  path = RemotePath{};
  path.drive = d;
  std::string part;
  for (std::size_t i = 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (!part.empty()) path.parts.push_back(part);
      part.clear();
    } else {
      part += text[i];
    }
  }
  return true;
}

bool ClientSession::Spell(const std::string& name, std::string& dos) const {
  if (page_->ToDos(name, dos)) return true;
  if (IsUtf8(name)) return false;
  dos = name;
  return true;
}

Bytes ClientSession::Packed(const std::string& name) const {
  std::string dos;
  if (!Spell(name, dos)) dos = name;  // finds nothing, as the server is told of no such name
  Bytes p(kPackedNameSize);
  PackName(p.data(), dos.c_str());
  return p;
}

std::string ClientSession::Upper(const std::string& name) const {
  std::string dos;
  std::string host;
  if (!Spell(name, dos) || !page_->ToHost(page_->Upper(dos), host)) return UpperAscii(name);
  return host;
}

ClientSession::ClientSession(ChannelTable& channels, ChannelIndex channel, Clock& clock)
    : channels_(channels), channel_(channel), clock_(clock) {
  // Tags of successive runs differ, so a reply left over from an earlier run
  // is not taken for this one's.
  tag_ = static_cast<std::uint8_t>(Ms(clock) & 0xFF);
}

bool ClientSession::Stopping() {
  if (!StopPending()) return false;
  if (stopSeenMs_ < 0) {
    stopSeenMs_ = Ms(clock_);
    stopEndMs_ = stopSeenMs_ + kStopGraceMs;
  }
  return Ms(clock_) >= stopEndMs_;
}

std::size_t ClientSession::ReadSome(std::uint8_t* out, std::size_t max, int waitMs) {
  // The clock is read once per refill of the channel's run, not per byte.
  long long deadline = Ms(clock_) + waitMs;
  for (;;) {
    // Asked to stop: what is under way has its grace, then nothing more is
    // read, whatever the server goes on sending.
    if (Stopping()) return 0;
    if (stopSeenMs_ >= 0) deadline = std::min(deadline, stopEndMs_);
    std::int32_t n = channels_.ReadChannelBlock(channel_, out, static_cast<std::int32_t>(max));
    if (n > 0) return static_cast<std::size_t>(n);
    // A line that went down brings nothing more: no use waiting it out.
    if (channels_.LineDown(channel_)) return 0;
    long long left = deadline - Ms(clock_);
    if (left <= 0) return 0;
    channels_.WaitChannel(channel_, static_cast<int>(left));
  }
}

bool ClientSession::WaitOutSilence() {
  std::uint8_t scrap[256];
  long long start = Ms(clock_);
  long long quietSince = start;
  for (long long now = quietSince; now - quietSince < kServerSilenceMs; now = Ms(clock_)) {
    if (Stopping()) {
      error = "interrupted";
      return false;
    }
    if (now - start > kServerSilenceMs + kLongestDrainMs) {
      error = "the server keeps sending and never falls silent; it is not answering our requests";
      return false;
    }
    if (ReadSome(scrap, sizeof scrap, static_cast<int>(kServerSilenceMs - (now - quietSince))) > 0) {
      quietSince = Ms(clock_);
    }
  }
  channels_.DiscardInput(channel_);
  return true;
}

bool ClientSession::Send(const Ask& ask, Pending& pending) {
  FrameHeader h;
  h.code = static_cast<std::uint8_t>(ask.code);
  h.index = ask.index;
  h.byte1 = ++tag_;
  h.length = ask.length >= 0 ? ask.length : static_cast<std::int32_t>(ask.payload.size());
  // The header, the payload where it lies and the checksum go out one
  // after the other: the payload is not copied into a frame of its own.
  std::uint8_t head[kHeaderSize];
  h.Encode(head);
  std::uint8_t sum = Checksum(ask.payload.data(), ask.payload.size(), Checksum(head, kHeaderSize));
  // Each write waits its own time-out for the line; the frame as a whole
  // has a deadline, and a stop ends it.
  long long deadline = Ms(clock_) + kLongestSendMs;
  const struct {
    const std::uint8_t* data;
    std::size_t size;
  } parts[] = {{head, kHeaderSize}, {ask.payload.data(), ask.payload.size()}, {&sum, 1}};
  for (const auto& part : parts) {
    for (std::size_t at = 0; at < part.size;) {
      std::int32_t n = channels_.WriteChannelBlock(channel_, part.data + at, static_cast<std::int32_t>(part.size - at));
      if (n == 0 && Stopping()) {
        error = "interrupted";
        return false;
      }
      if (n == 0 && (Ms(clock_) > deadline || channels_.LineDown(channel_))) {
        error = "the line does not take our bytes (flow control held?)";
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
  }
  pending.tag = h.byte1;
  if (verbose) {
    const char* name = Mnemonic(h.code);
    bool asks = ask.code == CommandCode::READ || ask.code == CommandCode::SEEK;
    std::fprintf(stderr, asks ? "> %s index %u, at %ld\n" : "> %s index %u, %ld bytes\n", name != nullptr ? name : "?",
                 static_cast<unsigned>(h.index), static_cast<long>(h.length));
  }
  // A READ's reply carries at most what it asked for; any other reply at
  // most a frame's payload.
  pending.most = ask.code == CommandCode::READ ? std::max<std::int32_t>(h.length, 0) : kMaxPayload;
  return true;
}

ClientSession::Got ClientSession::Receive(const Pending& pending, Answer& answer, int gapMs) {
  ReplyFrame got;
  int waited = gapMs < 0 ? replyGapMs : gapMs;
  ReplyRead outcome = ReadReply(*this, waited, got, pending.most);
  bool whole = outcome == ReplyRead::Whole && got.header.byte1 == pending.tag;
  if (verbose && whole) {
    std::fprintf(stderr, "< %s index %u, %ld bytes\n", got.header.code == REPLY_ACK ? "ACK" : got.header.code == REPLY_NAK ? "NAK" : "?",
                 static_cast<unsigned>(got.header.index), static_cast<long>(got.payload.size()));
  } else if (verbose) {
    std::fprintf(stderr, outcome == ReplyRead::Silent ? "< nothing within %d ms\n" : "< a reply that does not check out\n",
                 waited);
  }
  if (outcome == ReplyRead::Silent) return Got::Silent;
  if (!whole) return Got::Broken;
  lastAnswerMs_ = Ms(clock_);
  lastAnswerWall_ = static_cast<long long>(std::time(nullptr));
  if (stopSeenMs_ >= 0) stopEndMs_ = std::min(lastAnswerMs_ + kStopGraceMs, stopSeenMs_ + kLongestStopMs);
  answer.header = got.header;
  answer.data = std::move(got.payload);
  return Got::Ok;
}

bool ClientSession::LineLost() { return channels_.LineDown(channel_); }

std::string ClientSession::NoAnswerAtAll() {
  if (!channels_.LineDown(channel_)) return kNoAnswerAtAll;
  if (IsTcpLineName(channels_.DeviceName(channel_))) return kLineBusy;
  return std::string("the line went down: ") + channels_.Devices().FailureText();
}

std::string ClientSession::NoAnswerSince() const {
  std::time_t when = static_cast<std::time_t>(lastAnswerWall_);
  char text[64] = "";
  if (const std::tm* l = std::localtime(&when)) std::strftime(text, sizeof text, "%H:%M:%S", l);
  long long silent = (Ms(clock_) - lastAnswerMs_) / 1000;
  return "no answer since " + std::string(text) + " (" + std::to_string(silent) +
         " s): the line or the server went away";
}

bool ClientSession::Drain(int quietMs) {
  std::uint8_t scrap[256];
  long long deadline = Ms(clock_) + kLongestDrainMs;
  while (ReadSome(scrap, sizeof scrap, quietMs) > 0) {
    if (Ms(clock_) > deadline) {
      error = "the server keeps sending and never falls silent; it is not answering our requests";
      return false;
    }
  }
  channels_.DiscardInput(channel_);
  return true;
}

bool ClientSession::Probe(Got& got, bool& sent) {
  channels_.DiscardInput(channel_);
  Pending p;
  Answer a;
  sent = Send(Ask{CommandCode::PING, 0, {}, -1}, p);
  if (!sent) return false;
  // Answered with its own tag, even refused, the PING came whole.
  got = Receive(p, a);
  return got == Got::Ok;
}

bool ClientSession::Recover() {
  ++recoveries;
  // A stop asked for ends here: no waiting out a server's silence.
  if (StopPending()) {
    error = "interrupted";
    return false;
  }
  // Replies still under way are let through; a PING answered with its own
  // tag then shows the server between frames. One not answered may be in
  // the middle of a frame whose bytes the line lost: it starts over after
  // its silence.
  if (!Drain(kDrainQuietMs)) return false;
  Got got = Got::Ok;
  bool sent = true;
  if (Probe(got, sent)) return true;
  if (!sent) return false;
  // The probe may have been taken for the rest of a frame the line cut
  // short: the server drops a host client's cut frame after half a second
  // of quiet, so a second probe finds it between frames.
  if (Probe(got, sent)) return true;
  if (!sent) return false;
  if (!WaitOutSilence()) return false;
  if (Probe(got, sent)) return true;
  if (!sent) return false;
  if (got == Got::Silent) {
    error = lastAnswerMs_ < 0 ? NoAnswerAtAll() : NoAnswerSince();
  } else {
    error = "bytes come back but make no proper answer (a speed or parity mismatch, or noise on the line)";
  }
  return false;
}

bool ClientSession::Exchange(const std::vector<Ask>& asks, std::vector<Answer>& answers, bool repeat) {
  bool opens = std::any_of(asks.begin(), asks.end(), [](const Ask& a) {
    return a.code == CommandCode::OPEN || a.code == CommandCode::CREA;
  });
  broke_ = false;
  for (int attempt = 1;; ++attempt) {
    if (Stopping()) {
      error = "interrupted";
      return false;
    }
    // Whatever is still on the line belongs to no request of ours.
    channels_.DiscardInput(channel_);
    std::vector<Pending> sent(asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
      if (!Send(asks[i], sent[i])) return false;
    }
    answers.assign(asks.size(), Answer{});
    // The session's first bytes may have ended up inside a frame a killed
    // client left unfinished; the server drops such a frame once it has
    // been quiet for half a second, so a short wait and one more try find
    // it between frames.
    bool first = lastAnswerMs_ < 0 && attempt == 1;
    int gapMs = first ? std::min(replyGapMs, kFirstReplyMs) : replyGapMs;
    Got got = Got::Ok;
    for (std::size_t i = 0; i < asks.size() && got == Got::Ok; ++i) got = Receive(sent[i], answers[i], gapMs);
    if (got == Got::Ok) return true;
    if (got == Got::Silent && first) continue;
    // Nothing has ever answered: there is no server to wait for.
    if (got == Got::Silent && lastAnswerMs_ < 0) {
      error = NoAnswerAtAll();
      return false;
    }
    if (!Recover()) return false;
    broke_ = !repeat;
    if (!repeat || attempt >= kAttempts) {
      error = repeat ? "the line broke every one of " + std::to_string(kAttempts) +
                           " tries (noise, or a speed or parity mismatch)"
                     : "the exchange broke on the line";
      return false;
    }
    // An OPEN or CREA of a broken try may have taken a slot: this client
    // holds no other file, so every slot is let go.
    if (opens && own_) {
      Pending p;
      Answer a;
      if (!Send(Ask{CommandCode::CLAL, 0, {}, -1}, p) || Receive(p, a) != Got::Ok) {
        if (!Recover()) return false;
      }
    }
  }
}

bool ClientSession::LetGoAndRetry(std::vector<Ask>& asks, std::size_t keep, std::vector<Answer>& answers) {
  // The broken try's OPEN or CREA may have taken a slot: this client holds
  // no other file, so every slot is let go.
  std::vector<Answer> closed;
  if (own_ && !Exchange({Ask{CommandCode::CLAL, 0, {}, -1}}, closed)) return false;
  asks.resize(keep);
  if (!Exchange(asks, answers)) return false;
  error.clear();
  return true;
}

bool ClientSession::Ping() {
  std::vector<Answer> a;
  return Exchange({Ask{CommandCode::PING, 0, {}, -1}}, a) && a[0].header.code == REPLY_ACK;
}

bool ClientSession::Begin() {
  std::vector<Answer> a;
  if (!Exchange({Ask{CommandCode::CLAL, 0, {}, -1}}, a)) return false;
  own_ = a[0].header.code == REPLY_ACK;
  if (!own_) {
    notice = "the server has none of comdrive's own requests (an older comdrive?): copies are not checked by "
             "CRC-32, put replaces a file by delete and rename, and long listings take longer";
  }
  return true;
}

bool ClientSession::DriveSlot(char drive, std::uint8_t& slot) {
  if (drive >= '0' && drive <= '5') {
    slot = static_cast<std::uint8_t>(drive - '0');
    return true;
  }
  if (!drivesKnown_) {
    // The six SDIRs go out together; their replies come in order.
    std::vector<Ask> asks;
    for (int i = 0; i < 6; ++i) asks.push_back(Ask{CommandCode::SDIR, static_cast<std::uint8_t>(i), {}, -1});
    std::vector<Answer> answers;
    if (!Exchange(asks, answers)) return false;
    for (int i = 0; i < 6; ++i) {
      const Bytes& d = answers[static_cast<std::size_t>(i)].data;
      // The root's text, up to its terminating zero.
      driveRoots_[i] = std::string(d.begin(), std::find(d.begin(), d.end(), std::uint8_t{0}));
    }
    drivesKnown_ = true;
  }
  for (int i = 0; i < 6; ++i) {
    if (driveRoots_[i].size() >= 2 && UpperAscii(driveRoots_[i][0]) == drive && driveRoots_[i][1] == ':') {
      slot = static_cast<std::uint8_t>(i);
      return true;
    }
  }
  error = std::string("the server serves no drive ") + drive + ": (give 0: to 5: for a root served with -r)";
  return false;
}

bool ClientSession::Way(const RemotePath& path, bool withLast, std::vector<Ask>& asks) {
  std::uint8_t slot = 0;
  if (!DriveSlot(path.drive, slot)) return false;
  asks.push_back(Ask{CommandCode::SPRS, slot, {}, -1});
  std::size_t n = withLast ? path.parts.size() : (path.parts.empty() ? 0 : path.parts.size() - 1);
  for (std::size_t i = 0; i < n; ++i) asks.push_back(Ask{CommandCode::CPRS, 0, Packed(path.parts[i]), -1});
  return true;
}

Bytes ClientSession::PackedPattern(const std::string& text) const {
  Bytes packed(kPackedNameSize, '*');
  if (text == "*") return packed;
  std::string pattern;
  if (!Spell(text, pattern)) pattern = text;
  // "*.TXT" and "A*.*" in the 8.3 positions; a star fills the rest of its
  // part, and "A*" has any extension, as DOS reads it.
  std::size_t dot = pattern.find('.');
  std::string base = pattern.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  if (dot == std::string::npos && !base.empty() && base.back() == '*') ext = "*";
  for (int i = 0; i < 8; ++i) {
    char c = i < static_cast<int>(base.size()) ? static_cast<char>(page_->Upper(static_cast<std::uint8_t>(base[static_cast<std::size_t>(i)]))) : ' ';
    if (i > 0 && packed[static_cast<std::size_t>(i - 1)] == '*') c = '*';
    packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c);
  }
  for (int i = 0; i < 3; ++i) {
    char c = i < static_cast<int>(ext.size()) ? static_cast<char>(page_->Upper(static_cast<std::uint8_t>(ext[static_cast<std::size_t>(i)]))) : ' ';
    if (i > 0 && packed[static_cast<std::size_t>(8 + i - 1)] == '*') c = '*';
    packed[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(c);
  }
  return packed;
}

bool ClientSession::Matches(const std::string& name, const std::string& pattern) const {
  Bytes want = PackedPattern(pattern);
  Bytes packed = Packed(name);
  for (int i = 0; i < kPackedNameSize; ++i) {
    auto a = static_cast<char>(page_->Upper(packed[static_cast<std::size_t>(i)]));
    char b = static_cast<char>(want[static_cast<std::size_t>(i)]);
    if (a == b || b == '*' || (b == '?' && a != ' ')) continue;
    return false;
  }
  return true;
}

namespace {

Bytes ListRequest(const Bytes& packed, std::uint8_t mask, std::int32_t budget) {
  Bytes p(4);
  PutLe32(p.data(), budget);
  p.insert(p.end(), packed.begin(), packed.end());
  p.push_back(mask);
  return p;
}

Bytes ListFromRequest(const Bytes& packed, std::uint8_t mask, std::uint32_t position) {
  Bytes p = ListRequest(packed, mask, kMaxPayload - 4);
  p.resize(p.size() + 4);
  PutLe32(p.data() + 16, static_cast<std::int32_t>(position));
  return p;
}

}  // namespace

void ClientSession::AddEntries(const std::uint8_t* d, std::size_t size, std::vector<RemoteEntry>& entries) const {
  if (own_ && hostNames_ != 0) {
    DecodeHostListing(d, size, *page_, entries);
  } else {
    DecodeListing(d, size, *page_, entries);
  }
}

void DecodeHostListing(const std::uint8_t* d, std::size_t size, const CodePage& page,
                       std::vector<RemoteEntry>& entries) {
  for (std::size_t at = 0; at + kDirEntrySize + 1 <= size;) {
    std::size_t n = d[at + kDirEntrySize];
    if (at + kDirEntrySize + 1 + n > size) break;
    DecodeListing(d + at, kDirEntrySize, page, entries);
    entries.back().host.assign(reinterpret_cast<const char*>(d + at + kDirEntrySize + 1), n);
    at += kDirEntrySize + 1 + n;
  }
}

void DecodeListing(const std::uint8_t* d, std::size_t size, const CodePage& page, std::vector<RemoteEntry>& entries) {
  for (std::size_t at = 0; at + kDirEntrySize <= size; at += kDirEntrySize) {
    DirEntryFields f = DecodeDirEntry(d + at);
    RemoteEntry e;
    char name[kNameBufSize];
    UnpackName(f.name, name);
    // As the user spells it; a byte the code page leaves undefined stays.
    if (!page.ToHost(name, e.name)) e.name = name;
    e.directory = (f.attribute & 0x10) != 0;
    e.fatTime = f.time;
    e.fatDate = f.date;
    e.size = f.size;
    entries.push_back(e);
  }
}

// A listing from a position on, continued until the server says the folder
// is done: each request costs the entries it brings.
bool ClientSession::ListFrom(const RemotePath& dir, const Bytes& packed, std::uint8_t mask,
                             std::vector<RemoteEntry>& entries, std::uint32_t position) {
  while (position != kListEnd) {
    if (StopPending()) {
      error = "interrupted";
      return false;
    }
    std::vector<Ask> asks;
    std::vector<Answer> answers;
    if (!Way(dir, true, asks)) return false;
    asks.push_back(Ask{OwnListing(), 0, ListFromRequest(packed, mask, position), -1});
    if (!Exchange(asks, answers)) return false;
    const Bytes& d = answers.back().data;
    if (d.size() < 4) {
      error = "the server's listing came without its position";
      return false;
    }
    std::uint32_t next = static_cast<std::uint32_t>(GetLe32(d.data()));
    AddEntries(d.data() + 4, d.size() - 4, entries);
    if (entries.size() > kMostEntries) {
      error = "the server lists more than " + std::to_string(kMostEntries) + " entries in one folder";
      return false;
    }
    // A position that does not move on would list forever.
    if (next != kListEnd && next <= position) {
      error = "the server's listing does not move on";
      return false;
    }
    position = next;
  }
  return true;
}

bool ClientSession::ListOnce(const RemotePath& dir, const Bytes& packed, std::uint8_t mask,
                             std::vector<RemoteEntry>& entries, bool& full) {
  // Narrowing a listing that is always full would never end.
  if (listRequestsLeft_ == 0) {
    error = "the server's listing never comes to an end, however narrow the pattern";
    return false;
  }
  --listRequestsLeft_;
  std::vector<Ask> asks;
  std::vector<Answer> answers;
  if (!Way(dir, true, asks)) return false;
  asks.push_back(Ask{CommandCode::RDIR, 0, ListRequest(packed, mask, kMaxPayload), -1});
  if (!Exchange(asks, answers)) return false;
  const Bytes& d = answers.back().data;
  full = d.size() == static_cast<std::size_t>(kMaxPayload);
  AddEntries(d.data(), d.size(), entries);
  return true;
}

// Without the server's own listing: one cut at its 512-entry budget is
// taken again in parts, the next wildcard position of the pattern fixed to
// each character a listed name can hold there, each part narrowed again
// while it is cut, so every entry is seen once.
bool ClientSession::ListWhole(const RemotePath& dir, const Bytes& packed, std::uint8_t mask,
                              std::vector<RemoteEntry>& entries) {
  std::vector<RemoteEntry> got;
  bool full = false;
  if (!ListOnce(dir, packed, mask, got, full)) return false;
  if (entries.size() + got.size() > kMostEntries) {
    error = "the server lists more than " + std::to_string(kMostEntries) + " entries in one folder";
    return false;
  }
  if (Stopping()) {
    error = "interrupted";
    return false;
  }
  std::size_t at = 0;
  while (at < packed.size() && packed[at] != '*') ++at;
  if (!full || at == packed.size()) {
    entries.insert(entries.end(), got.begin(), got.end());
    if (full) {
      error = "the server lists more than 512 entries under one pattern that cannot be narrowed";
      return false;
    }
    return true;
  }
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~.";
  std::string chars = kChars;
  if (at > 0) chars += ' ';  // a name shorter than this position
  for (char c : chars) {
    Bytes narrower = packed;
    narrower[at] = static_cast<std::uint8_t>(c);
    if (!ListWhole(dir, narrower, mask, entries)) return false;
  }
  return true;
}

bool ClientSession::List(const RemotePath& dir, const std::string& pattern, std::vector<RemoteEntry>& entries,
                         bool& exists) {
  entries.clear();
  listRequestsLeft_ = kMostListRequests;
  Bytes packed = PackedPattern(pattern);
  std::vector<RemoteEntry> dirs;
  std::vector<RemoteEntry> files;
  // Folders and files are asked for in one exchange; what does not fit one
  // reply is taken on from where it stopped.
  std::vector<Ask> asks;
  std::vector<Answer> answers;
  if (!Way(dir, true, asks)) return false;
  std::size_t first = asks.size();
  for (std::uint8_t mask : {std::uint8_t{0x10}, std::uint8_t{0x00}}) {
    asks.push_back(own_ ? Ask{OwnListing(), 0, ListFromRequest(packed, mask, 0), -1}
                        : Ask{CommandCode::RDIR, 0, ListRequest(packed, mask, kMaxPayload), -1});
  }
  if (!Exchange(asks, answers)) return false;
  // A server of our own that refuses LSTH as a request it does not know
  // (index 0, not the 1 of a folder it cannot list) gets LSTF from now on.
  if (own_ && hostNames_ != 0 && answers[first].header.code == REPLY_NAK && answers[first].header.index != 1) {
    hostNames_ = 0;
    return List(dir, pattern, entries, exists);
  }
  if (own_ && answers[first].header.code == REPLY_ACK) hostNames_ = hostNames_ != 0 ? 1 : 0;
  for (int i = 0; i < 2; ++i) {
    const Bytes& d = answers[first + static_cast<std::size_t>(i)].data;
    std::uint8_t mask = i == 0 ? 0x10 : 0x00;
    std::vector<RemoteEntry>& into = i == 0 ? dirs : files;
    if (own_) {
      if (answers[first + static_cast<std::size_t>(i)].header.code == REPLY_NAK) {
        error = "the server cannot list it (a drive served empty, or a folder it may not read; its log says why)";
        return false;
      }
      if (d.size() < 4) {
        error = "the server's listing came without its position";
        return false;
      }
      AddEntries(d.data() + 4, d.size() - 4, into);
      auto next = static_cast<std::uint32_t>(GetLe32(d.data()));
      if (next != kListEnd && !ListFrom(dir, packed, mask, into, next)) return false;
    } else {
      AddEntries(d.data(), d.size(), into);
      if (d.size() == static_cast<std::size_t>(kMaxPayload)) {
        into.clear();
        if (!ListWhole(dir, packed, mask, into)) return false;
      }
    }
  }
  entries = std::move(dirs);
  entries.insert(entries.end(), files.begin(), files.end());
  // A folder that changed while it was listed in parts may show an entry
  // twice; each is kept once.
  std::vector<RemoteEntry> once;
  std::set<std::pair<bool, std::string>> seen;
  for (RemoteEntry& e : entries) {
    if (seen.insert({e.directory, e.name}).second) once.push_back(std::move(e));
  }
  entries = std::move(once);
  // Every directory lists its "." entry (the server gives a drive's root
  // one too); none comes for a folder that is not there, or is a file.
  exists = pattern != "*" || std::any_of(entries.begin(), entries.end(), [](const RemoteEntry& e) { return e.name == "."; });
  return true;
}

bool ClientSession::Lookup(const RemotePath& path, RemoteEntry& entry, bool& found) {
  found = false;
  if (path.parts.empty()) {
    error = "a file name is needed after the drive";
    return false;
  }
  RemotePath dir = path;
  dir.parts.pop_back();
  std::vector<RemoteEntry> entries;
  bool exists = false;
  if (!List(dir, path.parts.back(), entries, exists)) return false;
  for (const RemoteEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    if (Upper(e.name) == Upper(path.parts.back())) {
      entry = e;
      found = true;
    }
  }
  return true;
}

bool ClientSession::Resume(std::uint8_t& slot, std::uint32_t position, const RemotePath& path, bool writing) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<Answer> a;
    if (!Exchange({Ask{CommandCode::SEEK, slot, {}, static_cast<std::int32_t>(position)}}, a)) return false;
    if (a[0].header.code == REPLY_ACK) return true;
    // Refused: the SEEK came spoilt, or the file is no longer open.
    std::vector<Ask> asks;
    if (!Way(path, false, asks)) return false;
    asks.push_back(Ask{writing && own_ ? CommandCode::WOPN : CommandCode::OPEN, 0, Packed(path.parts.back()), -1});
    if (writing && !own_) break;  // a file being written cannot be opened again without the server's own requests
    if (!Exchange(asks, a)) return false;
    if (a.back().header.index != 0xFF) slot = a.back().header.index;
  }
  error = "the server no longer holds the file open (a resync closed it?) and does not open it again";
  return false;
}

bool ClientSession::SumOf(std::uint8_t slot, std::uint32_t& crc, std::uint32_t& size, std::uint32_t offset,
                          std::uint32_t length) {
  Bytes range(8);
  PutLe32(range.data(), static_cast<std::int32_t>(offset));
  PutLe32(range.data() + 4, static_cast<std::int32_t>(length));
  std::vector<Answer> a;
  if (!Exchange({Ask{CommandCode::CSUM, slot, range, -1}}, a)) return false;
  if (a[0].header.code != REPLY_ACK || a[0].data.size() < 8) {
    error = "the server could not read the file back to check it";
    return false;
  }
  crc = static_cast<std::uint32_t>(GetLe32(a[0].data.data()));
  size = static_cast<std::uint32_t>(GetLe32(a[0].data.data() + 4));
  return true;
}

bool ClientSession::PartMatches(const RemotePath& path, const KeptPart& kept, std::uint8_t& slot,
                                std::uint32_t& size, bool& same) {
  std::vector<Ask> asks;
  if (!Way(path, false, asks)) return false;
  std::size_t at = asks.size();
  Bytes range(8);
  PutLe32(range.data(), 0);
  PutLe32(range.data() + 4, static_cast<std::int32_t>(kept.size));
  asks.push_back(Ask{CommandCode::OPEN, 0, Packed(path.parts.back()), -1});
  asks.push_back(Ask{CommandCode::CSUM, 0, range, -1});
  std::vector<Answer> a;
  if (!Exchange(asks, a)) return false;
  slot = a[at].header.index;
  if (slot == 0xFF || a[at].data.size() < 4) {
    error = "cannot be opened (the server has no free file slot, or may not read it; its log says which)";
    return false;
  }
  size = static_cast<std::uint32_t>(GetLe32(a[at].data.data()));
  std::uint32_t crc = 0;
  std::uint32_t covered = 0;
  const Answer& sum = a[at + 1];
  bool summed = sum.header.code == REPLY_ACK && sum.data.size() >= 8;
  if (summed) {
    crc = static_cast<std::uint32_t>(GetLe32(sum.data.data()));
    covered = static_cast<std::uint32_t>(GetLe32(sum.data.data() + 4));
  }
  // The CSUM named the first free slot: where the OPEN gave another, it is
  // asked again by the right one.
  if (slot != 0 && !SumOf(slot, crc, covered, 0, static_cast<std::uint32_t>(kept.size))) return false;
  same = (summed || slot != 0) && kept.size <= size && covered == kept.size && crc == kept.crc;
  return true;
}

bool ClientSession::Get(const RemotePath& path, std::FILE* out, std::uint32_t& size,
                        const std::function<void(std::uint32_t, std::uint32_t)>& progress, std::int64_t listedSize,
                        const KeptPart* kept) {
  error.clear();
  mismatch = false;
  partDiffered = false;
  if (path.parts.empty()) {
    error = "a file name is needed after the drive";
    return false;
  }
  if (kept != nullptr && kept->size > 0 && own_) return GetRest(path, out, size, progress, *kept);
  // The way to the file, its OPEN and a first READ go out together, and for
  // a file the listing showed to fit one READ, its check and CLOS too: one
  // exchange for a small file. They name the first free slot, which is the
  // one an OPEN gives while this client holds no other file; when the OPEN
  // gives another, their replies are set aside and the file is read by its
  // own slot.
  std::vector<Ask> asks;
  if (!Way(path, false, asks)) return false;
  Bytes none(4);
  EncodeNoStamp(none.data());
  Bytes whole(8);
  PutLe32(whole.data() + 4, kWholeFile);
  bool closeAhead = listedSize >= 0 && listedSize <= kMaxPayload;
  std::size_t at = asks.size();
  asks.push_back(Ask{CommandCode::OPEN, 0, Packed(path.parts.back()), -1});
  asks.push_back(Ask{CommandCode::READ, 0, {}, kMaxPayload});
  if (closeAhead && own_) asks.push_back(Ask{CommandCode::CSUM, 0, whole, -1});
  if (closeAhead) asks.push_back(Ask{CommandCode::CLOS, 0, none, -1});
  std::vector<Answer> answers;
  // A broken first try is not sent again as it was: on a line that broke a
  // whole first piece, the file is opened alone and read in pieces that
  // shrink while the line stays bad.
  bool withFirst = true;
  if (!Exchange(asks, answers, false)) {
    if (!broke_ || !LetGoAndRetry(asks, at + 1, answers)) return false;
    withFirst = false;
    closeAhead = false;
  }
  const Answer& open = answers[at];
  bool opened = open.header.index != 0xFF && open.data.size() >= 4;
  std::uint8_t slot = open.header.index;
  size = opened ? static_cast<std::uint32_t>(GetLe32(open.data.data())) : 0;
  if (!opened) {
    error = "cannot be opened (the server has no free file slot, or may not read it; its log says which)";
    return false;
  }
  // Counted past 32 bits, so a server that sends past the size it
  // announced is caught, never wrapped back below it.
  Copied got{0, 0, 0, 0};
  if (slot == 0 && withFirst) {
    const Answer& first = answers[at + 1];
    if (first.header.code == REPLY_ACK && !Keep(first.data, got, size, out, progress)) return false;
    if (closeAhead) {
      // Closed already: all of it must have come with the one READ.
      if (got.done != size || first.header.code != REPLY_ACK) {
        error = "it changed while it was copied; copy it again";
        return false;
      }
      if (own_) {
        const Answer& sum = answers[at + 2];
        mismatch = sum.header.code != REPLY_ACK || sum.data.size() < 8 ||
                   static_cast<std::uint32_t>(GetLe32(sum.data.data())) != got.crc ||
                   static_cast<std::uint32_t>(GetLe32(sum.data.data() + 4)) != size;
        if (mismatch) error = "the copy came out unlike the server's file (CRC-32)";
      }
      return !mismatch;
    }
  }
  return ReadRest(path, slot, out, size, got, progress);
}

bool ClientSession::InBatches(std::size_t count, std::size_t mostAsks, const BuildAsks& build,
                              const TakeAnswers& take, const std::function<bool()>& settle) {
  std::size_t most = count;  // items an exchange holds now
  int good = 0;
  int broken = 0;
  std::size_t next = 0;
  while (next < count) {
    std::vector<Ask> asks;
    std::vector<std::size_t> which;
    std::vector<std::size_t> first;
    std::size_t i = next;
    for (; i < count && which.size() < most; ++i) {
      std::vector<Ask> own;
      if (!build(i, own)) return false;
      if (own.empty()) continue;
      if (!which.empty() && asks.size() + own.size() > mostAsks) break;
      which.push_back(i);
      first.push_back(asks.size());
      asks.insert(asks.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    if (which.empty()) {
      next = i;
      continue;
    }
    std::vector<Answer> answers;
    if (!Exchange(asks, answers, false)) {
      if (!broke_) return false;
      // Broken on the line: the larger an exchange, the likelier it breaks
      // on a noisy one, so the next holds half as many. What the broken
      // one opened is let go first.
      if (++broken >= kAttempts) {
        error = "the line broke every one of " + std::to_string(kAttempts) + " tries";
        return false;
      }
      most = std::max<std::size_t>(1, most / 2);
      good = 0;
      std::vector<Answer> closed;
      if (own_ && !Exchange({Ask{CommandCode::CLAL, 0, {}, -1}}, closed)) return false;
      continue;
    }
    broken = 0;
    for (std::size_t k = 0; k < which.size(); ++k) take(which[k], answers, first[k]);
    if (settle && !settle()) return false;
    next = i;
    if (++good >= kGoodBeforeLarger && most < count) {
      most *= 2;
      good = 0;
    }
  }
  return true;
}

bool ClientSession::GetSmall(const RemotePath& folder, const std::vector<std::string>& names, std::vector<Bytes>& data,
                             std::vector<bool>& whole) {
  error.clear();
  data.assign(names.size(), Bytes{});
  whole.assign(names.size(), false);
  Bytes none(4);
  EncodeNoStamp(none.data());
  Bytes range(8);
  PutLe32(range.data() + 4, kWholeFile);
  // Each file's OPEN follows the CLOS of the one before, so each takes the
  // first free slot, the one the requests after it name; an OPEN moves the
  // working path to its file, so each starts with the way to the folder.
  std::vector<std::size_t> openAt(names.size());  // where in its share each file's OPEN is
  auto build = [&](std::size_t i, std::vector<Ask>& asks) {
    if (!Way(folder, true, asks)) return false;
    openAt[i] = asks.size();
    asks.push_back(Ask{CommandCode::OPEN, 0, Packed(names[i]), -1});
    asks.push_back(Ask{CommandCode::READ, 0, {}, kMaxPayload});
    if (own_) asks.push_back(Ask{CommandCode::CSUM, 0, range, -1});
    asks.push_back(Ask{CommandCode::CLOS, 0, none, -1});
    return true;
  };
  std::vector<Ask> strays;
  auto take = [&](std::size_t i, const std::vector<Answer>& answers, std::size_t at) {
    at += openAt[i];
    const Answer& open = answers[at];
    std::uint8_t slot = open.header.index;
    // Opened in another slot (one held elsewhere): the requests after it
    // named slot 0, and the file stays open until closed here.
    if (slot != 0 && slot != 0xFF) strays.push_back(Ask{CommandCode::CLOS, slot, none, -1});
    if (slot != 0 || open.data.size() < 4) return;
    auto size = static_cast<std::uint32_t>(GetLe32(open.data.data()));
    const Answer& read = answers[at + 1];
    if (read.header.code != REPLY_ACK || read.data.size() != size) return;
    if (own_) {
      const Answer& sum = answers[at + 2];
      if (sum.header.code != REPLY_ACK || sum.data.size() < 8 ||
          static_cast<std::uint32_t>(GetLe32(sum.data.data())) != Crc32(read.data.data(), read.data.size()) ||
          static_cast<std::uint32_t>(GetLe32(sum.data.data() + 4)) != size) {
        return;
      }
    }
    data[i] = read.data;
    whole[i] = true;
  };
  // A batch's requests are small and all go out before its replies come
  // in: the caller's batch size bounds them.
  return InBatches(names.size(), std::numeric_limits<std::size_t>::max(), build, take,
                   [&] { return CloseStrays(strays); });
}

bool ClientSession::CloseStrays(std::vector<Ask>& strays) {
  std::vector<Answer> closed;
  bool ok = strays.empty() || Exchange(strays, closed);
  strays.clear();
  return ok;
}

bool ClientSession::PutSmall(const std::vector<SmallPut>& files, std::vector<bool>& placed) {
  error.clear();
  placed.assign(files.size(), false);
  Bytes none(4);
  EncodeNoStamp(none.data());
  // Each file's CREA follows the CLOS of the one before, so each takes the
  // first free slot, the one the requests after it name (this client holds
  // no other file); CREA moves the working path to its file, so each
  // starts with the way to it, and so does its place. A file larger than
  // one checked piece is left to Put.
  // Where in its share each file's CREA and place are.
  std::vector<std::size_t> creaAt(files.size());
  std::vector<std::size_t> placeAt(files.size());
  auto build = [&](std::size_t i, std::vector<Ask>& asks) {
    const SmallPut& f = files[i];
    if (f.data.size() > static_cast<std::size_t>(kMaxCheckedPiece)) return true;
    if (!Way(f.temp, false, asks)) return false;
    creaAt[i] = asks.size();
    asks.push_back(Ask{CommandCode::CREA, 0, Packed(f.temp.parts.back()), -1});
    Bytes piece(4 + f.data.size());
    std::uint32_t crc = Crc32(f.data.data(), f.data.size());
    PutLe32(piece.data(), static_cast<std::int32_t>(crc));
    std::copy(f.data.begin(), f.data.end(), piece.begin() + 4);
    asks.push_back(Ask{CommandCode::WRTC, 0, std::move(piece), -1});
    Bytes stamp(4);
    EncodeStamp(f.fatDate, f.fatTime, stamp.data());
    asks.push_back(Ask{CommandCode::CLOS, 0, stamp, -1});
    if (!Way(f.temp, false, asks)) return false;
    asks.push_back(PlaceAsk(f.temp, f.target, crc, f.data.size()));
    placeAt[i] = asks.size() - 1;
    return true;
  };
  std::vector<Ask> strays;
  auto take = [&](std::size_t i, const std::vector<Answer>& answers, std::size_t at) {
    std::uint8_t slot = answers[at + creaAt[i]].header.index;
    // Made in another slot (slot 0 was held): the requests after it named
    // slot 0, and both are closed; the file is Put's.
    if (slot != 0 && slot != 0xFF) {
      strays.push_back(Ask{CommandCode::CLOS, slot, none, -1});
      strays.push_back(Ask{CommandCode::CLOS, 0, none, -1});
    }
    placed[i] = slot == 0 && answers[at + placeAt[i]].header.code == REPLY_ACK;
  };
  return InBatches(files.size(), kMostPutAsks, build, take, [&] { return CloseStrays(strays); });
}

bool ClientSession::GetRest(const RemotePath& path, std::FILE* out, std::uint32_t& size,
                            const std::function<void(std::uint32_t, std::uint32_t)>& progress, const KeptPart& kept) {
  std::uint8_t slot = 0;
  bool same = false;
  if (!PartMatches(path, kept, slot, size, same)) return false;
  Bytes none(4);
  EncodeNoStamp(none.data());
  std::vector<Answer> closed;
  if (!same) {
    partDiffered = true;
    error = "the part kept is unlike the server's file";
    Exchange({Ask{CommandCode::CLOS, slot, none, -1}}, closed);
    return false;
  }
  if (!Resume(slot, static_cast<std::uint32_t>(kept.size), path, false)) return false;
  Copied got{kept.size, kept.crc, kept.size, 0};
  if (progress) progress(static_cast<std::uint32_t>(got.done), size);
  return ReadRest(path, slot, out, size, got, progress);
}

bool ClientSession::Keep(const Bytes& piece, Copied& got, std::uint32_t size, std::FILE* out,
                         const std::function<void(std::uint32_t, std::uint32_t)>& progress) {
  if (got.done + piece.size() > size) {
    error = "the server sent more than the " + std::to_string(size) + " bytes it announced";
    return false;
  }
  errno = 0;
  if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
    error = std::string("cannot write the local copy: ") + (errno != 0 ? std::strerror(errno) : "write failed");
    return false;
  }
  // One pass: the two sums differ only after a resumed start, and then the
  // whole file's is not needed.
  got.crcSince = Crc32(piece.data(), piece.size(), got.crcSince);
  if (got.since == 0) got.crc = got.crcSince;
  got.done += piece.size();
  if (progress) progress(static_cast<std::uint32_t>(got.done), size);
  return true;
}

bool ClientSession::MoveData(Direction& side, const RemotePath& path, std::uint8_t& slot, std::uint64_t size,
                             bool writing, std::int32_t largest, bool& ok) {
  struct Underway {
    Pending pending;
    Ask ask;
  };
  std::vector<Underway> underway;
  std::uint64_t asked = side.Done();
  int tries = 0;
  int good = 0;
  std::int32_t piece = largest;
  ok = true;
  while (ok && side.Done() < size) {
    // Interrupted: no new request goes out; those under way are answered
    // and read, so the line is clean, and the file is closed.
    if (StopPending() && underway.empty()) {
      error = "interrupted";
      ok = false;
      break;
    }
    while (underway.size() < kPiecesAhead && asked < size && !StopPending()) {
      Underway u;
      std::int32_t moves = 0;
      auto want = static_cast<std::int32_t>(std::min<std::uint64_t>(size - asked, static_cast<std::uint64_t>(piece)));
      if (!side.Next(slot, writing ? want : piece, u.ask, moves)) {
        ok = false;
        break;
      }
      if (!Send(u.ask, u.pending)) return false;
      asked += static_cast<std::uint64_t>(moves);
      underway.push_back(std::move(u));
    }
    if (underway.empty()) break;
    Underway next = std::move(underway.front());
    underway.erase(underway.begin());
    Answer a;
    Got came = Receive(next.pending, a);
    if (came == Got::Ok && a.header.code == REPLY_ACK) {
      bool ended = false;
      if (!side.Took(next.ask, a, ended)) {
        ok = false;
        break;
      }
      if (ended) break;
      tries = 0;
      if (++good >= kGoodBeforeLarger && piece < largest && underway.empty()) {
        piece = std::min(largest, piece * 2);
        good = 0;
      }
      continue;
    }
    if (++tries > kAttempts) {
      error = side.GaveUp(came == Got::Ok, a);
      ok = false;
      break;
    }
    piece = std::max(kLeastPiece, piece / 2);
    good = 0;
    if (!Recover() || !Resume(slot, static_cast<std::uint32_t>(side.Done()), path, writing)) return false;
    underway.clear();
    asked = side.Done();
    if (!side.Restart()) ok = false;
  }
  // Requests sent ahead and not needed, or sent ahead of a failure: their
  // replies are read so none is left on the line.
  for (const Underway& left : underway) {
    Answer a;
    if (Receive(left.pending, a) != Got::Ok && !Recover()) return false;
  }
  return true;
}

// The rest of a file from where `got` stands, then the check and the CLOS.
bool ClientSession::ReadRest(const RemotePath& path, std::uint8_t slot, std::FILE* out, std::uint32_t size,
                             Copied& got, const std::function<void(std::uint32_t, std::uint32_t)>& progress) {
  Bytes none(4);
  EncodeNoStamp(none.data());
  class Reading : public Direction {
   public:
    Reading(ClientSession& session, Copied& got, std::uint32_t size, std::FILE* out,
            const std::function<void(std::uint32_t, std::uint32_t)>& progress)
        : session_(session), got_(got), size_(size), out_(out), progress_(progress) {}
    bool Next(std::uint8_t slot, std::int32_t want, Ask& ask, std::int32_t& moves) override {
      ask = Ask{CommandCode::READ, slot, {}, want};
      moves = want;
      return true;
    }
    bool Took(const Ask&, const Answer& answer, bool& ended) override {
      ended = answer.data.empty();
      return ended || session_.Keep(answer.data, got_, size_, out_, progress_);
    }
    std::uint64_t Done() const override { return got_.done; }
    bool Restart() override { return true; }  // the local copy holds only what was kept
    std::string GaveUp(bool, const Answer&) const override {
      return "the line broke every one of " + std::to_string(kAttempts) + " tries of one piece";
    }

   private:
    ClientSession& session_;
    Copied& got_;
    std::uint32_t size_;
    std::FILE* out_;
    const std::function<void(std::uint32_t, std::uint32_t)>& progress_;
  } reading(*this, got, size, out, progress);
  bool ok = true;
  if (!MoveData(reading, path, slot, size, false, kLargestRead, ok)) return false;
  if (ok && got.done != size) {
    error = "it changed while it was copied; copy it again";
    ok = false;
  }
  // The check covers what came in this run: a part kept from before was
  // checked by the same means before the copy went on.
  std::uint32_t theirs = 0;
  std::uint32_t theirSize = 0;
  if (ok && own_) {
    if (!SumOf(slot, theirs, theirSize, static_cast<std::uint32_t>(got.since))) return false;
    mismatch = theirs != got.crcSince || theirSize != size - got.since;
    if (mismatch) {
      error = "the copy came out unlike the server's file (CRC-32)";
      ok = false;
    }
  }
  std::vector<Answer> closed;
  if (!Exchange({Ask{CommandCode::CLOS, slot, none, -1}}, closed)) return false;
  return ok;
}

bool ClientSession::Put(const RemotePath& path, const RemotePath& target, std::FILE* in, std::uint64_t size,
                        std::uint16_t fatDate, std::uint16_t fatTime,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress, const KeptPart* kept) {
  error.clear();
  mismatch = false;
  partDiffered = false;
  if (path.parts.empty()) {
    error = "a file name is needed after the drive";
    return false;
  }
  Bytes stamp(4);
  EncodeStamp(fatDate, fatTime, stamp.data());
  if (kept != nullptr && kept->size > 0 && own_) {
    std::uint8_t slot = 0;
    if (!ContinueWriting(path, *kept, slot)) return false;
    if (!partDiffered) return WriteRest(path, target, in, size, stamp, progress, slot, *kept);
  }
  std::vector<Ask> asks;
  std::vector<Answer> answers;
  if (!Way(path, false, asks)) return false;
  std::size_t at = asks.size();
  asks.push_back(Ask{CommandCode::CREA, 0, Packed(path.parts.back()), -1});
  // A file that fits one WRIT goes in one exchange: made, written, closed
  // and put in its place (checked by the server against its CRC-32) by the
  // first free slot, which is the one CREA gives while this client holds
  // no other file.
  Bytes whole;
  std::uint32_t wholeCrc = 0;
  bool oneGo = own_ && size <= static_cast<std::uint64_t>(kMaxCheckedPiece);
  if (oneGo) {
    whole.resize(4 + static_cast<std::size_t>(size));
    errno = 0;
    if (std::fread(whole.data() + 4, 1, whole.size() - 4, in) != whole.size() - 4) {
      error = std::string("cannot read the local file: ") + (errno != 0 ? std::strerror(errno) : "it ended early");
      return false;
    }
    wholeCrc = Crc32(whole.data() + 4, whole.size() - 4);
    PutLe32(whole.data(), static_cast<std::int32_t>(wholeCrc));
    asks.push_back(Ask{CommandCode::WRTC, 0, whole, -1});
    asks.push_back(Ask{CommandCode::CLOS, 0, stamp, -1});
    // CREA left the working path on the new file: the way again.
    if (!Way(path, false, asks)) return false;
    asks.push_back(PlaceAsk(path, target, wholeCrc, size));
  }
  // A broken try of the whole file in one go goes on as a file of pieces,
  // which shrink while the line stays bad.
  if (!Exchange(asks, answers, !oneGo)) {
    if (!oneGo || !broke_ || !LetGoAndRetry(asks, at + 1, answers)) return false;
    oneGo = false;
  }
  if (oneGo && answers[at].header.index == 0) {
    const Answer& placed = answers.back();
    if (placed.header.code == REPLY_ACK) {
      if (progress) progress(size, size);
      return true;
    }
    mismatch = placed.header.index == 1;
    bool written = answers[at + 1].header.code == REPLY_ACK && answers[at + 2].header.code == REPLY_ACK;
    error = mismatch   ? "the copy came out unlike the local file (CRC-32)"
            : written ? "the server could not put the copy in its place (its log says why)"
                      : "the server could not write the data (a full disk? its log says why)";
    return false;
  }
  if (!whole.empty()) std::rewind(in);  // read for the one go
  if (answers[at].header.index == 0xFF) {
    error = "cannot be created (the server has no free file slot, may not write there, or its disk is full; its "
            "log says which)";
    return false;
  }
  return WriteRest(path, target, in, size, stamp, progress, answers[at].header.index, KeptPart{});
}

bool ClientSession::ContinueWriting(const RemotePath& path, const KeptPart& kept, std::uint8_t& slot) {
  std::uint8_t reading = 0;
  std::uint32_t there = 0;
  bool same = false;
  if (!PartMatches(path, kept, reading, there, same)) return false;
  Bytes none(4);
  EncodeNoStamp(none.data());
  std::vector<Ask> asks{Ask{CommandCode::CLOS, reading, none, -1}};
  if (same && !Way(path, false, asks)) return false;
  if (same) asks.push_back(Ask{CommandCode::WOPN, 0, Packed(path.parts.back()), -1});
  std::vector<Answer> answers;
  if (!Exchange(asks, answers)) return false;
  if (!same) {
    partDiffered = true;
    return true;
  }
  slot = answers.back().header.index;
  if (slot == 0xFF) {
    error = "cannot be written on (the server has no free file slot, or may not write there; its log says which)";
    return false;
  }
  return Resume(slot, static_cast<std::uint32_t>(kept.size), path, true);
}

bool ClientSession::WriteRest(const RemotePath& path, const RemotePath& target, std::FILE* in, std::uint64_t size,
                              const Bytes& stamp, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                              std::uint8_t slot, const KeptPart& kept) {
  bool ok = true;
  if (kept.size > 0 && SeekStream(in, static_cast<std::int64_t>(kept.size)) != 0) {
    error = std::string("cannot read the local file: ") + std::strerror(errno);
    ok = false;
  }
  // A server of comdrive's own takes each piece as a WRTC, whose CRC-32
  // goes in front of the data: nothing the line spoilt reaches the file.
  class Writing : public Direction {
   public:
    Writing(ClientSession& session, std::FILE* in, std::uint64_t size, const KeptPart& kept,
            const std::function<void(std::uint64_t, std::uint64_t)>& progress)
        : session_(session), in_(in), size_(size), done_(kept.size), crc_(kept.crc), progress_(progress) {}
    bool Next(std::uint8_t slot, std::int32_t want, Ask& ask, std::int32_t& moves) override {
      std::size_t lead = Lead();
      ask = Ask{session_.own_ ? CommandCode::WRTC : CommandCode::WRIT, slot, Bytes(lead + static_cast<std::size_t>(want)), -1};
      errno = 0;
      std::size_t n = std::fread(ask.payload.data() + lead, 1, static_cast<std::size_t>(want), in_);
      if (n < static_cast<std::size_t>(want)) {
        session_.error = std::string("cannot read the local file: ") +
                         (std::ferror(in_) && errno != 0 ? std::strerror(errno) : "it ended early (changed meanwhile?)");
        return false;
      }
      if (session_.own_) PutLe32(ask.payload.data(), static_cast<std::int32_t>(Crc32(ask.payload.data() + lead, n)));
      moves = want;
      return true;
    }
    bool Took(const Ask& ask, const Answer&, bool& ended) override {
      std::size_t lead = Lead();
      crc_ = Crc32(ask.payload.data() + lead, ask.payload.size() - lead, crc_);
      done_ += ask.payload.size() - lead;
      ended = false;
      if (progress_) progress_(done_, size_);
      return true;
    }
    std::uint64_t Done() const override { return done_; }
    bool Restart() override {
      if (SeekStream(in_, static_cast<std::int64_t>(done_)) == 0) return true;
      session_.error = std::string("cannot read the local file again: ") + std::strerror(errno);
      return false;
    }
    // Refused again and again on a clean exchange: the server cannot store
    // it. Broken on the line: written again from the last piece stored.
    std::string GaveUp(bool clean, const Answer& answer) const override {
      return clean && !(session_.own_ && answer.header.index == 1)
                 ? "the server could not write the data (a full disk? its log says why)"
                 : "the line broke every one of " + std::to_string(kAttempts) + " tries of one piece";
    }
    std::uint32_t Crc() const { return crc_; }

   private:
    std::size_t Lead() const { return session_.own_ ? 4 : 0; }
    ClientSession& session_;
    std::FILE* in_;
    std::uint64_t size_;
    std::uint64_t done_;
    std::uint32_t crc_;
    const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
  } writing(*this, in, size, kept, progress);
  if (progress && kept.size > 0) progress(kept.size, size);
  if (ok && !MoveData(writing, path, slot, size, true, own_ ? kMaxCheckedPiece : kMaxPayload, ok)) return false;
  std::uint32_t crc = writing.Crc();
  // The close carries the date and time of the local file.
  std::vector<Answer> closed;
  if (!Exchange({Ask{CommandCode::CLOS, slot, stamp, -1}}, closed, false)) {
    // Whether the close happened is not known: the server's check at the
    // replace tells whether the file is whole.
    if (!ok || !own_) return false;
  } else if (ok && closed[0].header.code != REPLY_ACK) {
    error = "the server could not close the file (a full disk? its log says why)";
    return false;
  }
  if (!ok || !own_) return ok;
  return Place(path, target, crc, size);
}

Ask ClientSession::PlaceAsk(const RemotePath& temp, const RemotePath& target, std::uint32_t crc,
                            std::uint64_t size) const {
  // A target named by no 8.3 name goes by LONG, under its name as typed.
  const std::string& name = target.parts.back();
  bool longName = !IsShortName(name);
  Bytes payload = Packed(temp.parts.back());
  if (!longName) {
    Bytes second = Packed(name);
    payload.insert(payload.end(), second.begin(), second.end());
  }
  std::size_t at = payload.size();
  payload.resize(at + 8);
  PutLe32(payload.data() + at, static_cast<std::int32_t>(crc));
  PutLe32(payload.data() + at + 4, static_cast<std::int32_t>(size));
  if (longName) payload.insert(payload.end(), name.begin(), name.end());
  return Ask{longName ? CommandCode::LONG : CommandCode::REPL, 0, payload, -1};
}

bool ClientSession::IsShortName(const std::string& name) const {
  std::string dos;
  return Spell(name, dos) && IsValidDosName(dos);
}

bool ClientSession::MakeLongFolder(const RemotePath& folder, const std::string& name) {
  std::vector<Ask> asks;
  std::vector<Answer> answers;
  if (!Way(folder, true, asks)) return false;
  asks.push_back(Ask{CommandCode::LONG, 1, Bytes(name.begin(), name.end()), -1});
  if (!Exchange(asks, answers)) return false;
  if (answers.back().header.code != REPLY_ACK) {
    error = "the server could not make it (its log says why)";
    return false;
  }
  return true;
}

bool ClientSession::Place(const RemotePath& temp, const RemotePath& target, std::uint32_t crc, std::uint64_t size) {
  error.clear();
  std::vector<Ask> asks;
  std::vector<Answer> answers;
  if (!Way(temp, false, asks)) return false;
  asks.push_back(PlaceAsk(temp, target, crc, size));
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (Exchange(asks, answers, false)) {
      if (answers.back().header.code == REPLY_ACK) return true;
      mismatch = answers.back().header.index == 1;
      error = mismatch ? "the copy came out unlike the local file (CRC-32)"
                       : "the server could not put the copy in its place (its log says why)";
      return false;
    }
    // Broken on the line: whether it happened shows by the temporary name.
    RemoteEntry e;
    bool found = false;
    if (!Lookup(temp, e, found)) return false;
    if (!found) return true;
  }
  return false;
}

bool ClientSession::Simple(CommandCode code, const RemotePath& path, const Bytes& payload) {
  std::vector<Ask> asks;
  std::vector<Answer> answers;
  if (!Way(path, false, asks)) return false;
  asks.push_back(Ask{code, 0, payload, -1});
  if (!Exchange(asks, answers)) return false;
  if (answers.back().header.code != REPLY_ACK) {
    error = "refused by the server";
    return false;
  }
  return true;
}

}  // namespace comdrive
