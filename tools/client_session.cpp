#include "tools/client_session.h"

#include <cstring>

#include "drives/names.h"
#include "protocol/wire/dir_entry.h"
#include "protocol/wire/short_name.h"

namespace comdrive {

namespace {

// The server moves a byte within its 76 ms time-out; a reply that stops for
// this long is broken.
constexpr long long kReplyGapMs = 3000;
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
  long long deadline = Ms(clock_) + waitMs;
  std::uint8_t status = 0;
  std::size_t n = 0;
  for (;;) {
    while (n < max && channels_.ReadChannelByte(channel_, &out[n], &status)) ++n;
    if (n > 0) return n;
    long long left = deadline - Ms(clock_);
    if (left <= 0) return 0;
    channels_.WaitChannel(channel_, static_cast<int>(left));
  }
}

void ClientSession::WaitOutSilence() {
  std::uint8_t byte = 0;
  std::uint8_t status = 0;
  long long quietSince = Ms(clock_);
  while (Ms(clock_) - quietSince < kServerSilenceMs) {
    if (channels_.ReadChannelByte(channel_, &byte, &status)) quietSince = Ms(clock_);
  }
  channels_.DiscardInput(channel_);
}

bool ClientSession::Call(CommandCode code, std::uint8_t index, const Bytes& payload, FrameHeader& reply, Bytes& data,
                         std::int32_t length) {
  // Whatever is still on the line belongs to no request of ours.
  channels_.DiscardInput(channel_);
  FrameHeader h;
  h.code = static_cast<std::uint8_t>(code);
  h.index = index;
  h.byte1 = ++tag_;
  h.length = length >= 0 ? length : static_cast<std::int32_t>(payload.size());
  Bytes frame = EncodeFrame(h, payload.data(), payload.size());
  for (std::uint8_t b : frame) {
    bool sent = false;
    for (int i = 0; i < 40 && !sent; ++i) sent = channels_.WriteChannelByte(channel_, b) != 0;
    if (!sent) {
      error = "the line does not take our bytes (flow control held?)";
      return false;
    }
  }
  ReplyFrame got;
  std::int32_t most = code == CommandCode::READ && h.length > kMaxPayload ? h.length : kMaxPayload;
  if (ReadReply(*this, static_cast<int>(kReplyGapMs), got, most) != ReplyRead::Whole || got.header.byte1 != h.byte1) {
    WaitOutSilence();
    error = "no proper answer from the server (waited out its silence; try again)";
    return false;
  }
  reply = got.header;
  data = std::move(got.payload);
  return true;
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
    for (int i = 0; i < 6; ++i) {
      FrameHeader r;
      Bytes d;
      if (!Call(CommandCode::SDIR, static_cast<std::uint8_t>(i), {}, r, d)) return false;
      driveRoots_[i] = d.empty() ? "" : std::string(reinterpret_cast<const char*>(d.data()));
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

bool ClientSession::Enter(const RemotePath& path, bool withLast) {
  std::uint8_t slot = 0;
  if (!DriveSlot(path.drive, slot)) return false;
  FrameHeader r;
  Bytes d;
  if (!Call(CommandCode::SPRS, slot, {}, r, d)) return false;
  std::size_t n = withLast ? path.parts.size() : (path.parts.empty() ? 0 : path.parts.size() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!Call(CommandCode::CPRS, 0, Packed(path.parts[i]), r, d)) return false;
  }
  return true;
}

bool ClientSession::List(const RemotePath& dir, const std::string& pattern, std::vector<RemoteEntry>& entries,
                         bool& full) {
  entries.clear();
  full = false;
  Bytes packed(kPackedNameSize, '*');
  if (pattern != "*") {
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
  }
  for (std::uint8_t mask : {0x10, 0x00}) {
    if (!Enter(dir, true)) return false;
    Bytes p(4);
    PutLe32(p.data(), kMaxPayload);
    p.insert(p.end(), packed.begin(), packed.end());
    p.push_back(mask);
    FrameHeader r;
    Bytes d;
    if (!Call(CommandCode::RDIR, 0, p, r, d)) return false;
    if (d.size() == static_cast<std::size_t>(kMaxPayload)) full = true;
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
  bool full = false;
  if (!List(dir, path.parts.back(), entries, full)) return false;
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
                        const std::function<void(std::uint32_t, std::uint32_t)>& progress) {
  FrameHeader r;
  Bytes d;
  if (!Enter(path, false)) return false;
  if (!Call(CommandCode::OPEN, 0, Packed(path.parts.back()), r, d)) return false;
  if (r.index == 0xFF || d.size() < 4) {
    error = "not found (or no file)";
    return false;
  }
  std::uint8_t slot = r.index;
  size = static_cast<std::uint32_t>(GetLe32(d.data()));
  bool ok = true;
  for (std::uint32_t done = 0; ok && done < size;) {
    ok = Call(CommandCode::READ, slot, {}, r, d, kMaxPayload) && r.code == REPLY_ACK && !d.empty();
    if (ok && std::fwrite(d.data(), 1, d.size(), out) != d.size()) {
      error = "cannot write the local copy";
      ok = false;
    }
    if (ok) done += static_cast<std::uint32_t>(d.size());
    if (ok && progress) progress(done, size);
    if (!ok && error.empty()) error = "the server refused a READ";
  }
  FrameHeader cr;
  Bytes cd;
  Bytes none(4);
  EncodeNoStamp(none.data());
  bool closed = Call(CommandCode::CLOS, slot, none, cr, cd);
  return ok && closed;
}

bool ClientSession::Put(const RemotePath& path, std::FILE* in, std::uint64_t size, std::uint16_t fatDate,
                        std::uint16_t fatTime, const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  FrameHeader r;
  Bytes d;
  if (!Enter(path, false)) return false;
  if (!Call(CommandCode::CREA, 0, Packed(path.parts.back()), r, d)) return false;
  if (r.index == 0xFF) {
    error = "cannot be created";
    return false;
  }
  std::uint8_t slot = r.index;
  bool ok = true;
  Bytes piece(static_cast<std::size_t>(kMaxPayload));
  for (std::uint64_t done = 0; ok && done < size;) {
    std::size_t n = std::fread(piece.data(), 1, piece.size(), in);
    if (n == 0) break;
    Bytes chunk(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    ok = Call(CommandCode::WRIT, slot, chunk, r, d);
    if (ok && r.code != REPLY_ACK) {
      error = "the server could not write the data (disk full?)";
      ok = false;
    }
    done += n;
    if (ok && progress) progress(done, size);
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
