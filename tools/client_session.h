// One client's conversation with a comdrive server: requests and their
// replies over a channel, drives by letter, paths, listings and files
// moved in pieces straight to and from disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/wire/frame.h"
#include "protocol/wire/reply_reader.h"
#include "serial/channel_table.h"

namespace comdrive {

using Bytes = std::vector<std::uint8_t>;

// A path as a user writes it: "C:\DOCS\README.TXT" (or with slashes); "0:"
// to "5:" name a drive by its slot.
struct RemotePath {
  char drive = 'C';
  std::vector<std::string> parts;  // directories, then the last name (if any)
  std::string Text() const;
};
bool ParseRemotePath(const std::string& text, RemotePath& path);

// An 8.3 pattern ("*.TXT", "A*", "*" for all) as an RDIR takes it.
Bytes PackedPattern(const std::string& pattern);

struct RemoteEntry {
  std::string name;
  bool directory = false;
  std::uint32_t size = 0;
  std::uint16_t fatDate = 0;
  std::uint16_t fatTime = 0;
};

class ClientSession : private ReplyLine {
 public:
  ClientSession(ChannelTable& channels, ChannelIndex channel, Clock& clock);

  // Sends one request and takes its reply. A reply is taken only when it
  // checks out and carries this request's tag; false when none came, after
  // waiting out the server's silence so that no stale reply is left on the
  // line. `length` is the header's length field (a READ's count), -1 for
  // the payload's size.
  bool Call(CommandCode code, std::uint8_t index, const Bytes& payload, FrameHeader& reply, Bytes& data,
            std::int32_t length = -1);

  bool Ping();
  // The slot of a drive letter (or digit), from the server's drives.
  bool DriveSlot(char drive, std::uint8_t& slot);
  // SPRS to the drive and CPRS through the directories of `path` (all of
  // its parts, or all but the last).
  bool Enter(const RemotePath& path, bool withLast);
  // Every entry of a directory matching an 8.3 pattern ("*" for all),
  // however many the server's 512-entry budget lets one listing hold. For
  // "*", `exists` tells whether the directory is there at all.
  bool List(const RemotePath& dir, const std::string& pattern, std::vector<RemoteEntry>& entries, bool& exists);
  // One entry of a path, if it exists.
  bool Lookup(const RemotePath& path, RemoteEntry& entry, bool& found);

  // A file to a stream (or from one), in pieces; `progress` hears of each.
  // `listedSize` is the size a listing just gave (-1: not known); a file
  // that fits one READ then takes one exchange.
  bool Get(const RemotePath& path, std::FILE* out, std::uint32_t& size,
           const std::function<void(std::uint32_t, std::uint32_t)>& progress, std::int64_t listedSize = -1);
  bool Put(const RemotePath& path, std::FILE* in, std::uint64_t size, std::uint16_t fatDate, std::uint16_t fatTime,
           const std::function<void(std::uint64_t, std::uint64_t)>& progress);
  bool Simple(CommandCode code, const RemotePath& path, const Bytes& payload);

  // Why the last operation failed.
  std::string error;
  // The longest wait for any byte of a reply: the server sends each within
  // a fraction of a second, so a silence this long means none is coming.
  int replyGapMs = 3000;

 private:
  std::size_t ReadSome(std::uint8_t* out, std::size_t max, int waitMs) override;
  // A request sent and its reply not yet read: requests may go out ahead
  // of the replies to earlier ones, which come back in the order sent.
  struct Pending {
    std::uint8_t tag = 0;
    std::int32_t most = 0;  // the longest reply it may have
  };
  bool Send(CommandCode code, std::uint8_t index, const Bytes& payload, std::int32_t length, Pending& pending);
  bool Receive(const Pending& pending, FrameHeader& reply, Bytes& data);
  // SPRS and the CPRS of `path` sent (all of its parts, or all but the
  // last), and their replies read.
  bool SendWay(const RemotePath& path, bool withLast, std::vector<Pending>& sent);
  bool ListOnce(const RemotePath& dir, const Bytes& packed, std::uint8_t mask, std::vector<RemoteEntry>& entries,
                bool& full);
  bool ListWhole(const RemotePath& dir, const Bytes& packed, std::uint8_t mask, std::vector<RemoteEntry>& entries);
  bool ListBoth(const RemotePath& dir, const Bytes& packed, std::vector<RemoteEntry>& dirs, bool& fullDirs,
                std::vector<RemoteEntry>& files, bool& fullFiles);
  static void AddEntries(const Bytes& d, std::vector<RemoteEntry>& entries);
  bool ReceiveWay(const std::vector<Pending>& sent);
  void WaitOutSilence();

  ChannelTable& channels_;
  ChannelIndex channel_;
  Clock& clock_;
  std::uint8_t tag_ = 0;
  bool drivesKnown_ = false;
  std::string driveRoots_[6];
};

}  // namespace comdrive
