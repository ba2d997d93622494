#include "tools/client_session.h"

#include <algorithm>
#include <cstring>

#include "drives/names.h"
#include "platform/process.h"
#include "protocol/wire/dir_entry.h"
#include "protocol/wire/short_name.h"

namespace comdrive {

namespace {

// After a broken exchange the server starts over once it has heard nothing
// for ten seconds; the line is clean when it has been quiet a little longer.
constexpr long long kServerSilenceMs = 11000;

long long Ms(Clock& clock) { return MsOf(clock.Now()); }

Bytes Packed(const std::string& name) {
  Bytes p(kPackedNameSize);
  PackName(p.data(), name.c_str());
  return p;
}

}  // namespace

std::string RemotePath::Text() const {
  std::string t(1, drive);
  t += ":";
  for (const std::string& p : parts) t += "\\" + p;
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

ClientSession::ClientSession(ChannelTable& channels, ChannelIndex channel, Clock& clock)
    : channels_(channels), channel_(channel), clock_(clock) {
  // Tags of successive runs differ, so a reply left over from an earlier run
  // is not taken for this one's.
  tag_ = static_cast<std::uint8_t>(Ms(clock) & 0xFF);
}

std::size_t ClientSession::ReadSome(std::uint8_t* out, std::size_t max, int waitMs) {
  // The clock is read once per refill of the channel's run, not per byte.
  long long deadline = Ms(clock_) + waitMs;
  for (;;) {
    std::int32_t n = channels_.ReadChannelBlock(channel_, out, static_cast<std::int32_t>(max));
    if (n > 0) return static_cast<std::size_t>(n);
    long long left = deadline - Ms(clock_);
    if (left <= 0) return 0;
    channels_.WaitChannel(channel_, static_cast<int>(left));
  }
}

void ClientSession::WaitOutSilence() {
  std::uint8_t scrap[256];
  long long quietSince = Ms(clock_);
  for (long long now = quietSince; now - quietSince < kServerSilenceMs; now = Ms(clock_)) {
    if (ReadSome(scrap, sizeof scrap, static_cast<int>(kServerSilenceMs - (now - quietSince))) > 0) {
      quietSince = Ms(clock_);
    }
  }
  channels_.DiscardInput(channel_);
}

bool ClientSession::Send(CommandCode code, std::uint8_t index, const Bytes& payload, std::int32_t length,
                         Pending& pending) {
  FrameHeader h;
  h.code = static_cast<std::uint8_t>(code);
  h.index = index;
  h.byte1 = ++tag_;
  h.length = length >= 0 ? length : static_cast<std::int32_t>(payload.size());
  Bytes frame = EncodeFrame(h, payload.data(), payload.size());
  for (std::size_t at = 0; at < frame.size();) {
    std::int32_t n = 0;
    for (int i = 0; i < 40 && n == 0; ++i) {
      n = channels_.WriteChannelBlock(channel_, frame.data() + at, static_cast<std::int32_t>(frame.size() - at));
    }
    if (n == 0) {
      error = "the line does not take our bytes (flow control held?)";
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  pending.tag = h.byte1;
  pending.most = code == CommandCode::READ && h.length > kMaxPayload ? h.length : kMaxPayload;
  return true;
}

bool ClientSession::Receive(const Pending& pending, FrameHeader& reply, Bytes& data) {
  ReplyFrame got;
  ReplyRead outcome = ReadReply(*this, replyGapMs, got, pending.most);
  if (outcome == ReplyRead::Silent) {
    // Nothing came back at all: there is no exchange to wait out.
    error = "no answer at all; check that comdrive runs on the other end, and the device, the cable, the speed "
            "(--baud) and the flow control (--nocts --norts for a cable without RTS/CTS)";
    return false;
  }
  if (outcome != ReplyRead::Whole || got.header.byte1 != pending.tag) {
    // Bytes came that made no reply: the server may still be in the middle
    // of a frame, so the line is left quiet until it starts over.
    WaitOutSilence();
    error = "bytes came back but made no proper answer (a speed or parity mismatch, or noise on the line); "
            "waited out the server's silence, try again";
    return false;
  }
  reply = got.header;
  data = std::move(got.payload);
  return true;
}

bool ClientSession::Call(CommandCode code, std::uint8_t index, const Bytes& payload, FrameHeader& reply, Bytes& data,
                         std::int32_t length) {
  // Whatever is still on the line belongs to no request of ours.
  channels_.DiscardInput(channel_);
  Pending pending;
  return Send(code, index, payload, length, pending) && Receive(pending, reply, data);
}

bool ClientSession::Ping() {
  FrameHeader r;
  Bytes d;
  return Call(CommandCode::PING, 0, {}, r, d) && r.code == REPLY_ACK;
}

bool ClientSession::DriveSlot(char drive, std::uint8_t& slot) {
  if (drive >= '0' && drive <= '5') {
    slot = static_cast<std::uint8_t>(drive - '0');
    return true;
  }
  if (!drivesKnown_) {
    // The six SDIRs go out together; their replies come in order.
    channels_.DiscardInput(channel_);
    Pending asked[6];
    for (int i = 0; i < 6; ++i) {
      if (!Send(CommandCode::SDIR, static_cast<std::uint8_t>(i), {}, -1, asked[i])) return false;
    }
    for (int i = 0; i < 6; ++i) {
      FrameHeader r;
      Bytes d;
      if (!Receive(asked[i], r, d)) return false;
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

bool ClientSession::SendWay(const RemotePath& path, bool withLast, std::vector<Pending>& sent) {
  std::uint8_t slot = 0;
  if (!DriveSlot(path.drive, slot)) return false;
  // Whatever is still on the line belongs to no request of ours.
  channels_.DiscardInput(channel_);
  Pending p;
  if (!Send(CommandCode::SPRS, slot, {}, -1, p)) return false;
  sent.push_back(p);
  std::size_t n = withLast ? path.parts.size() : (path.parts.empty() ? 0 : path.parts.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!Send(CommandCode::CPRS, 0, Packed(path.parts[i]), -1, p)) return false;
    sent.push_back(p);
  }
  return true;
}

bool ClientSession::ReceiveWay(const std::vector<Pending>& sent) {
  FrameHeader r;
  Bytes d;
  for (const Pending& p : sent) {
    if (!Receive(p, r, d)) return false;
  }
  return true;
}

bool ClientSession::Enter(const RemotePath& path, bool withLast) {
  std::vector<Pending> way;
  return SendWay(path, withLast, way) && ReceiveWay(way);
}

Bytes PackedPattern(const std::string& pattern) {
  Bytes packed(kPackedNameSize, '*');
  if (pattern == "*") return packed;
  // "*.TXT" and "A*.*" in the 8.3 positions; a star fills the rest of its part.
  std::string base = pattern.substr(0, pattern.find('.'));
  std::string ext = pattern.find('.') == std::string::npos ? "" : pattern.substr(pattern.find('.') + 1);
  for (int i = 0; i < 8; ++i) {
    char c = i < static_cast<int>(base.size()) ? UpperAscii(base[static_cast<std::size_t>(i)]) : ' ';
    if (i > 0 && packed[static_cast<std::size_t>(i - 1)] == '*') c = '*';
    packed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c);
  }
  for (int i = 0; i < 3; ++i) {
    char c = i < static_cast<int>(ext.size()) ? UpperAscii(ext[static_cast<std::size_t>(i)]) : ' ';
    if (i > 0 && packed[static_cast<std::size_t>(8 + i - 1)] == '*') c = '*';
    packed[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(c);
  }
  return packed;
}

namespace {

Bytes ListRequest(const Bytes& packed, std::uint8_t mask) {
  Bytes p(4);
  PutLe32(p.data(), kMaxPayload);
  p.insert(p.end(), packed.begin(), packed.end());
  p.push_back(mask);
  return p;
}

}  // namespace

bool ClientSession::ListBoth(const RemotePath& dir, const Bytes& packed, std::vector<RemoteEntry>& dirs,
                             bool& fullDirs, std::vector<RemoteEntry>& files, bool& fullFiles) {
  // The working path an RDIR leaves is the folder's own, so the second
  // RDIR needs no way of its own.
  std::vector<Pending> way;
  Pending first;
  Pending second;
  FrameHeader r;
  Bytes d;
  if (!SendWay(dir, true, way) || !Send(CommandCode::RDIR, 0, ListRequest(packed, 0x10), -1, first) ||
      !Send(CommandCode::RDIR, 0, ListRequest(packed, 0x00), -1, second) || !ReceiveWay(way) ||
      !Receive(first, r, d)) {
    return false;
  }
  fullDirs = d.size() == static_cast<std::size_t>(kMaxPayload);
  AddEntries(d, dirs);
  if (!Receive(second, r, d)) return false;
  fullFiles = d.size() == static_cast<std::size_t>(kMaxPayload);
  AddEntries(d, files);
  return true;
}

bool ClientSession::ListOnce(const RemotePath& dir, const Bytes& packed, std::uint8_t mask,
                             std::vector<RemoteEntry>& entries, bool& full) {
  FrameHeader r;
  Bytes d;
  std::vector<Pending> way;
  Pending listing;
  if (!SendWay(dir, true, way) || !Send(CommandCode::RDIR, 0, ListRequest(packed, mask), -1, listing) ||
      !ReceiveWay(way) || !Receive(listing, r, d)) {
    return false;
  }
  full = d.size() == static_cast<std::size_t>(kMaxPayload);
  AddEntries(d, entries);
  return true;
}

void ClientSession::AddEntries(const Bytes& d, std::vector<RemoteEntry>& entries) {
  for (std::size_t at = 0; at + kDirEntrySize <= d.size(); at += kDirEntrySize) {
    DirEntryFields f = DecodeDirEntry(&d[at]);
    RemoteEntry e;
    char name[kNameBufSize];
    UnpackName(f.name, name);
    e.name = name;
    e.directory = (f.attribute & 0x10) != 0;
    e.fatTime = f.time;
    e.fatDate = f.date;
    e.size = f.size;
    entries.push_back(e);
  }
}

// A listing cut at the server's 512-entry budget is taken again in parts:
// the next wildcard position of the pattern is fixed to each character a
// listed name can hold there, each part narrowed again while it is cut, so
// every entry is seen once.
bool ClientSession::ListWhole(const RemotePath& dir, const Bytes& packed, std::uint8_t mask,
                              std::vector<RemoteEntry>& entries) {
  std::vector<RemoteEntry> got;
  bool full = false;
  if (!ListOnce(dir, packed, mask, got, full)) return false;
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
  Bytes packed = PackedPattern(pattern);
  // Folders and files are asked for in one exchange; a part the server cut
  // at its budget is taken again in narrower parts.
  bool fullDirs = false;
  bool fullFiles = false;
  std::vector<RemoteEntry> dirs;
  std::vector<RemoteEntry> files;
  if (!ListBoth(dir, packed, dirs, fullDirs, files, fullFiles)) return false;
  if (fullDirs) {
    dirs.clear();
    if (!ListWhole(dir, packed, 0x10, dirs)) return false;
  }
  if (fullFiles) {
    files.clear();
    if (!ListWhole(dir, packed, 0x00, files)) return false;
  }
  entries = std::move(dirs);
  entries.insert(entries.end(), files.begin(), files.end());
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
    if (UpperAscii(e.name) == UpperAscii(path.parts.back())) {
      entry = e;
      found = true;
    }
  }
  return true;
}

bool ClientSession::Get(const RemotePath& path, std::FILE* out, std::uint32_t& size,
                        const std::function<void(std::uint32_t, std::uint32_t)>& progress, std::int64_t listedSize) {
  error.clear();
  if (path.parts.empty()) {
    error = "a file name is needed after the drive";
    return false;
  }
  // The way to the file, its OPEN and a first READ go out together, and for
  // a file the listing showed to fit one READ, its CLOS too: one exchange
  // for a small file. The READ and the CLOS name the first free slot, which
  // is the one an OPEN gives while this client holds no other file; when the
  // OPEN gives another, their replies are set aside and the file is read
  // by its own slot.
  std::vector<Pending> way;
  Pending p;
  if (!SendWay(path, false, way)) return false;
  Pending open;
  Pending firstRead;
  Pending earlyClose;
  Bytes none(4);
  EncodeNoStamp(none.data());
  bool closeAhead = listedSize >= 0 && listedSize <= kMaxPayload;
  if (!Send(CommandCode::OPEN, 0, Packed(path.parts.back()), -1, open) ||
      !Send(CommandCode::READ, 0, {}, kMaxPayload, firstRead) ||
      (closeAhead && !Send(CommandCode::CLOS, 0, none, -1, earlyClose))) {
    return false;
  }
  FrameHeader r;
  Bytes d;
  if (!ReceiveWay(way) || !Receive(open, r, d)) return false;
  bool opened = r.index != 0xFF && d.size() >= 4;
  std::uint8_t slot = r.index;
  size = opened ? static_cast<std::uint32_t>(GetLe32(d.data())) : 0;
  FrameHeader readReply;
  Bytes first;
  if (!Receive(firstRead, readReply, first)) return false;
  FrameHeader closeReply{};
  Bytes cd;
  if (closeAhead && !Receive(earlyClose, closeReply, cd)) return false;
  if (!opened) {
    error = "not found (or no file)";
    return false;
  }
  std::uint32_t done = 0;
  bool ok = true;
  auto keep = [&](const Bytes& piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) {
      error = "cannot write the local copy";
      return false;
    }
    done += static_cast<std::uint32_t>(piece.size());
    if (progress) progress(done, size);
    return true;
  };
  if (slot == 0) {
    ok = readReply.code == REPLY_ACK && keep(first);
    if (!ok && error.empty()) error = "the server refused a READ";
    if (closeAhead) {
      // Closed already: all of it must have come with the one READ.
      if (ok && done != size) error = "it changed while it was copied; copy it again";
      if (ok && closeReply.code != REPLY_ACK) error = "the server could not close it";
      return ok && done == size && closeReply.code == REPLY_ACK;
    }
  }
  // The rest in pieces, the next READ sent before the reply to the one
  // before it is read, so the line does not idle while a piece is stored.
  std::vector<Pending> reads;
  std::uint32_t asked = done;
  while (ok && done < size) {
    // Interrupted: no new READ goes out; those under way are answered and
    // read, so the line is clean, and the file is closed.
    if (StopPending() && reads.empty()) {
      error = "interrupted";
      ok = false;
      break;
    }
    while (reads.size() < 2 && asked < size && !StopPending()) {
      if (!Send(CommandCode::READ, slot, {}, kMaxPayload, p)) return false;
      reads.push_back(p);
      asked += static_cast<std::uint32_t>(kMaxPayload);
    }
    if (reads.empty()) break;
    Pending next = reads.front();
    reads.erase(reads.begin());
    if (!Receive(next, r, d)) return false;
    ok = r.code == REPLY_ACK && !d.empty() && keep(d);
    if (!ok && error.empty()) error = "the server refused a READ";
  }
  // READs sent ahead and not needed (the file shrank): their replies are
  // read so none is left on the line.
  for (const Pending& left : reads) {
    if (!Receive(left, r, d)) return false;
  }
  FrameHeader cr;
  bool closed = Call(CommandCode::CLOS, slot, none, cr, cd);
  return ok && closed;
}

bool ClientSession::Put(const RemotePath& path, std::FILE* in, std::uint64_t size, std::uint16_t fatDate,
                        std::uint16_t fatTime, const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  error.clear();
  if (path.parts.empty()) {
    error = "a file name is needed after the drive";
    return false;
  }
  FrameHeader r;
  Bytes d;
  std::vector<Pending> way;
  Pending create;
  if (!SendWay(path, false, way) || !Send(CommandCode::CREA, 0, Packed(path.parts.back()), -1, create) ||
      !ReceiveWay(way) || !Receive(create, r, d)) {
    return false;
  }
  if (r.index == 0xFF) {
    error = "cannot be created";
    return false;
  }
  std::uint8_t slot = r.index;
  bool ok = true;
  // The next WRIT goes out before the reply to the one before it is read,
  // so the line does not idle while the server stores a piece.
  std::vector<Pending> writes;
  Bytes piece(static_cast<std::size_t>(kMaxPayload));
  std::uint64_t sent = 0;
  std::uint64_t done = 0;
  bool more = true;
  while (ok && (more || !writes.empty())) {
    if (StopPending() && writes.empty()) {
      error = "interrupted";
      ok = false;
      break;
    }
    while (more && writes.size() < 2 && !StopPending()) {
      std::size_t n = std::fread(piece.data(), 1, piece.size(), in);
      if (n == 0) {
        more = false;
        break;
      }
      Pending w;
      if (!Send(CommandCode::WRIT, slot, Bytes(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n)), -1, w)) {
        return false;
      }
      writes.push_back(w);
      sent += n;
      more = sent < size;
    }
    if (writes.empty()) break;
    Pending next = writes.front();
    writes.erase(writes.begin());
    if (!Receive(next, r, d)) return false;
    if (r.code != REPLY_ACK) {
      error = "the server could not write the data (disk full?)";
      ok = false;
    }
    done = sent - static_cast<std::uint64_t>(writes.size()) * static_cast<std::uint64_t>(kMaxPayload);
    if (done > sent) done = sent;
    if (ok && progress) progress(done, size);
  }
  // A WRIT sent ahead of a refused one: its reply is read so none is left
  // on the line.
  for (const Pending& left : writes) {
    if (!Receive(left, r, d)) return false;
  }
  // The close carries the date and time of the local file.
  Bytes stamp(4);
  EncodeStamp(fatDate, fatTime, stamp.data());
  bool closed = Call(CommandCode::CLOS, slot, stamp, r, d);
  if (ok && closed && r.code != REPLY_ACK) {
    error = "the server could not close the file (disk full?)";
    return false;
  }
  return ok && closed;
}

bool ClientSession::Simple(CommandCode code, const RemotePath& path, const Bytes& payload) {
  FrameHeader r;
  Bytes d;
  if (!Enter(path, false)) return false;
  if (!Call(code, 0, payload, r, d)) return false;
  if (r.code != REPLY_ACK) {
    error = "refused by the server";
    return false;
  }
  return true;
}

}  // namespace comdrive
