// One client's conversation with a comdrive server: requests and their
// replies over a channel, drives by letter, paths, listings and files
// moved in pieces straight to and from disk.
//
// A broken exchange (no reply, a reply that does not check out, a refusal
// of a request whose checksum the server found wrong) is not the end of a
// copy: once the server is known to stand between frames again, the
// exchange is sent again, and a file goes on from the last piece that was
// answered. Each copy is checked by CRC-32 at its end where the server has
// comdrive's own requests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "wire/code_page.h"
#include "wire/frame.h"
#include "wire/reply_reader.h"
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


struct RemoteEntry {
  std::string name;
  std::string host;  // the name as the server's host holds it (UTF-8), where the server tells it
  bool directory = false;
  std::uint32_t size = 0;
  std::uint16_t fatDate = 0;
  std::uint16_t fatTime = 0;
};

// The 32-byte entries of a listing's payload, names as the user spells them
// in `page` (a byte the page leaves undefined stays as it is); a piece
// shorter than an entry at the end is no entry.
void DecodeListing(const std::uint8_t* d, std::size_t size, const CodePage& page, std::vector<RemoteEntry>& entries);
// The same where each entry is followed by its host name: a byte of its
// length, then the name. A record cut short at the end is no entry.
void DecodeHostListing(const std::uint8_t* d, std::size_t size, const CodePage& page,
                       std::vector<RemoteEntry>& entries);

// One request of an exchange, and its reply.
struct Ask {
  CommandCode code = CommandCode::PING;
  std::uint8_t index = 0;
  Bytes payload;
  std::int32_t length = -1;  // the header's length field (a READ's count); -1: the payload's size
};
struct Answer {
  FrameHeader header;
  Bytes data;
};

class ClientSession : private ReplyLine {
 public:
  ClientSession(ChannelTable& channels, ChannelIndex channel, Clock& clock);

  // Names as the user and the local disk spell them (UTF-8), against the
  // server's, which are bytes of the client's DOS code page (437 unless
  // set). Every name in and out of the session is the user's spelling.
  void SetCodePage(const CodePage& page) { page_ = &page; }
  // "code page 437 (--codepage)": for messages about names that do not fit.
  std::string PageText() const { return "code page " + std::to_string(page_->Number()) + " (--codepage)"; }
  // A name's bytes on the wire; false for UTF-8 with a character the code
  // page lacks. A name that is no UTF-8 is taken as DOS bytes as it is.
  bool Spell(const std::string& name, std::string& dos) const;
  Bytes Packed(const std::string& name) const;
  // The name upper-cased as DOS upper-cases it in the code page.
  std::string Upper(const std::string& name) const;
  // An 8.3 pattern ("*.TXT", "A*", "*" for all) as an RDIR takes it; a
  // pattern without a dot that ends in a star has any extension, as DOS
  // reads it ("R*" is "R*.*").
  Bytes PackedPattern(const std::string& pattern) const;
  // Whether a listed name matches such a pattern, as the server matches.
  bool Matches(const std::string& name, const std::string& pattern) const;

  bool Ping();
  // The start of every command: files an earlier client left open are
  // closed, and the server's own requests found. A server without them is
  // still served (with `notice` to tell once): copies are then not checked
  // by CRC, a put replaces by delete and rename, and long listings are
  // taken by narrower patterns.
  bool Begin();
  bool Own() const { return own_; }
  std::string notice;

  // Requests sent in one go and their replies read, in order. A broken
  // exchange is sent again once the server stands between frames (a few
  // times at most); with `repeat` false it is not, and the caller looks at
  // what happened.
  bool Exchange(const std::vector<Ask>& asks, std::vector<Answer>& answers, bool repeat = true);
  // After a try of `asks` that broke on the line: every slot let go, and
  // the first `keep` of them (the way and the OPEN or CREA) sent alone.
  bool LetGoAndRetry(std::vector<Ask>& asks, std::size_t keep, std::vector<Answer>& answers);
  // The slot of a drive letter (or digit), from the server's drives.
  bool DriveSlot(char drive, std::uint8_t& slot);
  // SPRS to the drive and CPRS through the directories of `path` (all of
  // its parts, or all but the last), as the first requests of `asks`.
  bool Way(const RemotePath& path, bool withLast, std::vector<Ask>& asks);
  // Every entry of a directory matching an 8.3 pattern ("*" for all). For
  // "*", `exists` tells whether the directory is there at all.
  bool List(const RemotePath& dir, const std::string& pattern, std::vector<RemoteEntry>& entries, bool& exists);
  // One entry of a path, if it exists.
  bool Lookup(const RemotePath& path, RemoteEntry& entry, bool& found);

  // A file to a stream (or from one), in pieces; `progress` hears of each.
  // `listedSize` is the size a listing just gave (-1: not known); a file
  // that fits one READ then takes one exchange. After either, `mismatch`
  // says the copy came out unlike its source (by CRC-32 or size): copy it
  // again.
  // What a copy cut short left on the side it was going to: how many bytes,
  // and their CRC-32.
  struct KeptPart {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  // With `kept` (and the server's own requests), a get goes on after the
  // part `out` holds already, once the server's CRC-32 of the same bytes
  // matched it; where it did not, nothing is copied, `partDiffered` is set,
  // and the caller copies the file whole.
  bool Get(const RemotePath& path, std::FILE* out, std::uint32_t& size,
           const std::function<void(std::uint32_t, std::uint32_t)>& progress, std::int64_t listedSize = -1,
           const KeptPart* kept = nullptr);
  bool partDiffered = false;
  // Whether the server takes names as its host spells them (LONG, LSTH):
  // known once a listing was asked.
  bool LongNames() const { return own_ && hostNames_ == 1; }
  bool LongNamesKnown() const { return !own_ || hostNames_ >= 0; }
  // An 8.3 name in the server's code page.
  bool IsShortName(const std::string& name) const;
  // A folder made in `folder` under a long name (LONG).
  bool MakeLongFolder(const RemotePath& folder, const std::string& name);
  // Small files of one folder, each of which fits one READ, in one
  // exchange: for each its OPEN, READ, check and CLOS. `data[i]` holds a
  // file that came whole and (with the server's own requests) matched its
  // CRC-32; `whole[i]` says which did. Those that did not are for Get,
  // which says why. False only when the line failed.
  bool GetSmall(const RemotePath& folder, const std::vector<std::string>& names, std::vector<Bytes>& data,
                std::vector<bool>& whole);
  // A small file for PutSmall: its data, the temporary name it is written
  // under, the target it is put in place of, and its stamp.
  struct SmallPut {
    RemotePath temp;
    RemotePath target;
    Bytes data;
    std::uint16_t fatDate = 0;
    std::uint16_t fatTime = 0;
  };
  // Small files, with the server's own requests, in as few exchanges as
  // the replies allow: for each its way, CREA, WRTC with its CRC-32, CLOS
  // and its place (REPL or LONG, checked by the server against the CRC).
  // `placed[i]` says which were put in place; the others (a file larger
  // than one checked piece among them) are for Put, which says why. False
  // only when the line failed.
  bool PutSmall(const std::vector<SmallPut>& files, std::vector<bool>& placed);
  // Put writes `path` (a temporary name) and, with the server's own
  // requests, puts it in `target`'s place (see Place) once the server
  // found it whole; without them the caller gives it its name.
  // With `kept`, the temporary file `path` holds a part already: where its
  // CRC-32 matches the local file's first bytes, only the rest is sent;
  // otherwise the file is written whole, and `partDiffered` says so.
  bool Put(const RemotePath& path, const RemotePath& target, std::FILE* in, std::uint64_t size,
           std::uint16_t fatDate, std::uint16_t fatTime,
           const std::function<void(std::uint64_t, std::uint64_t)>& progress, const KeptPart* kept = nullptr);
  bool mismatch = false;
  // The finished file `temp` takes the place of `target` in the same
  // folder (which keeps its host name, mode and owner), or its name where
  // there is no such entry, once the server found it to have `crc` and
  // `size`.
  bool Place(const RemotePath& temp, const RemotePath& target, std::uint32_t crc, std::uint64_t size);
  // A request that names one entry of a folder; true when acknowledged.
  bool Simple(CommandCode code, const RemotePath& path, const Bytes& payload);

  // Why the last operation failed.
  std::string error;
  // The longest wait for any byte of a reply: the server sends each within
  // a fraction of a second, so a silence this long means none is coming.
  int replyGapMs = 3000;
  // Broken exchanges recovered from in this session.
  int recoveries = 0;
  // -v: each request sent and each reply read, a line each on standard
  // error.
  bool verbose = false;
  // The line went down (a TCP peer gone, a device unplugged).
  bool LineLost();

 private:
  // Items in exchanges of as many as the line carries whole: at most
  // `mostAsks` requests each, the number of items halved after a broken
  // exchange (what it opened is let go) and doubled again after a run of
  // good ones. `build` appends an item's requests (none: the item is left
  // out); `take` reads an item's answers, the first at `first`; `settle`
  // runs after each good exchange. False when the line failed.
  using BuildAsks = std::function<bool(std::size_t item, std::vector<Ask>& asks)>;
  using TakeAnswers = std::function<void(std::size_t item, const std::vector<Answer>& answers, std::size_t first)>;
  bool InBatches(std::size_t count, std::size_t mostAsks, const BuildAsks& build, const TakeAnswers& take,
                 const std::function<bool()>& settle);
  // Closes the slots of `strays`' requests, and forgets them.
  bool CloseStrays(std::vector<Ask>& strays);
  std::size_t ReadSome(std::uint8_t* out, std::size_t max, int waitMs) override;
  // A request sent and its reply not yet read: requests may go out ahead
  // of the replies to earlier ones, which come back in the order sent.
  struct Pending {
    std::uint8_t tag = 0;
    std::int32_t most = 0;  // the longest reply it may have
  };
  enum class Got { Ok, Silent, Broken };
  bool Send(const Ask& ask, Pending& pending);
  // gapMs: the longest wait for a byte, -1 for replyGapMs.
  Got Receive(const Pending& pending, Answer& answer, int gapMs = -1);
  // After a broken exchange: true once the server stands between frames
  // (a PING answered, at worst after its silence), the line clean.
  bool Recover();
  bool Probe(Got& got, bool& sent);
  // Each false, with `error` set, when the server never falls silent or a
  // stop was asked for.
  bool Drain(int quietMs);
  bool WaitOutSilence();
  // True once a stop was asked for and its grace is over: 0.9 s, and as
  // long again after each whole reply, 5 s at most.
  bool Stopping();
  // The open file `slot` set at `position` to go on after a broken piece;
  // a file a resync closed meanwhile is opened again (to be written on,
  // where `writing`) and `slot` follows it.
  bool Resume(std::uint8_t& slot, std::uint32_t position, const RemotePath& path, bool writing);
  // The CRC-32 of a file's bytes from `offset` on (`length` of them, or to
  // its end), and how many it covered, by its open slot.
  bool SumOf(std::uint8_t slot, std::uint32_t& crc, std::uint32_t& size, std::uint32_t offset = 0,
             std::uint32_t length = 0x7FFFFFFF);
  // Whether the file `path` (opened to be read) begins with the bytes of
  // `kept`: its OPEN and CSUM in one exchange. `slot` and `size` are the
  // open file's; false only when the line or the OPEN failed.
  // How far a get stands: bytes kept, their CRC-32, and the CRC-32 of
  // those from `since` on (where this run began).
  struct Copied {
    std::uint64_t done;
    std::uint32_t crc;
    std::uint64_t since;
    std::uint32_t crcSince;
  };
  bool GetRest(const RemotePath& path, std::FILE* out, std::uint32_t& size,
               const std::function<void(std::uint32_t, std::uint32_t)>& progress, const KeptPart& kept);
  bool Keep(const Bytes& piece, Copied& got, std::uint32_t size, std::FILE* out,
            const std::function<void(std::uint32_t, std::uint32_t)>& progress);
  bool ReadRest(const RemotePath& path, std::uint8_t slot, std::FILE* out, std::uint32_t size, Copied& got,
                const std::function<void(std::uint32_t, std::uint32_t)>& progress);
  // One direction of a file's data, as the windowed loop both directions
  // share sees it.
  class Direction {
   public:
    virtual ~Direction() = default;
    // The request for the next `want` bytes of the file, by `slot`, and how
    // many it moves; false when the local side failed (`error` says why).
    virtual bool Next(std::uint8_t slot, std::int32_t want, Ask& ask, std::int32_t& moves) = 0;
    // A good reply to `ask`; false when the local side failed. `ended`: the
    // file ended before its size (a READ answered with no data).
    virtual bool Took(const Ask& ask, const Answer& answer, bool& ended) = 0;
    // Bytes moved and kept: the copy goes on from there after a broken piece.
    virtual std::uint64_t Done() const = 0;
    // The local side set back to Done() after a broken piece.
    virtual bool Restart() = 0;
    // What is told when one piece failed every try; `clean`: its last try
    // was answered whole, and refused.
    virtual std::string GaveUp(bool clean, const Answer& answer) const = 0;
  };
  // The data of a file of `size` bytes moved by its open `slot` in
  // `largest` pieces, the next request sent before the reply to the one
  // before it is read, so the line does not idle while a piece is stored.
  // A broken piece is moved again, with those after it, from where the
  // copy stands, in smaller pieces for a while. False when the line is
  // lost (nothing more can be asked); `ok` false when the copy failed on a
  // line that still serves (the file can still be closed).
  bool MoveData(Direction& side, const RemotePath& path, std::uint8_t& slot, std::uint64_t size, bool writing,
                std::int32_t largest, bool& ok);
  // The temporary file `path` a put left, opened to be written on after its
  // part, where that part matches `kept`; otherwise `partDiffered`.
  bool ContinueWriting(const RemotePath& path, const KeptPart& kept, std::uint8_t& slot);
  // A put's data from where `kept` ends, by the open `slot`; then the
  // close with the local date, and the replace.
  bool WriteRest(const RemotePath& path, const RemotePath& target, std::FILE* in, std::uint64_t size,
                 const Bytes& stamp, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                 std::uint8_t slot, const KeptPart& kept);
  bool PartMatches(const RemotePath& path, const KeptPart& kept, std::uint8_t& slot, std::uint32_t& size,
                   bool& same);
  // The request that puts the finished `temp` in `target`'s place: REPL,
  // or LONG where the target's name is no 8.3 name.
  Ask PlaceAsk(const RemotePath& temp, const RemotePath& target, std::uint32_t crc, std::uint64_t size) const;
  bool ListFrom(const RemotePath& dir, const Bytes& packed, std::uint8_t mask, std::vector<RemoteEntry>& entries,
                std::uint32_t position);
  bool ListOnce(const RemotePath& dir, const Bytes& packed, std::uint8_t mask, std::vector<RemoteEntry>& entries,
                bool& full);
  bool ListWhole(const RemotePath& dir, const Bytes& packed, std::uint8_t mask, std::vector<RemoteEntry>& entries);
  void AddEntries(const std::uint8_t* d, std::size_t size, std::vector<RemoteEntry>& entries) const;
  // The listing request of our own this server takes: LSTH while it
  // answers it, LSTF after a refusal that shows it does not know it.
  CommandCode OwnListing() const { return hostNames_ != 0 ? CommandCode::LSTH : CommandCode::LSTF; }
  int hostNames_ = -1;  // LSTH taken: -1 not asked yet, 0 no, 1 yes
  // Why nothing ever answered: a line closed at once, or silence.
  std::string NoAnswerAtAll();
  // "no answer since 14:03:07 (20 s)".
  std::string NoAnswerSince() const;

  ChannelTable& channels_;
  ChannelIndex channel_;
  Clock& clock_;
  const CodePage* page_ = CodePage::Find(437);
  std::uint8_t tag_ = 0;
  bool own_ = false;
  bool broke_ = false;  // the last exchange broke on the line, and was not sent again
  bool drivesKnown_ = false;
  std::string driveRoots_[6];
  long long lastAnswerMs_ = -1;   // when the last reply came (the clock's ms); -1: none yet
  long long lastAnswerWall_ = 0;  // the same, as wall-clock seconds
  int listRequestsLeft_ = 0;
  long long stopSeenMs_ = -1;     // when a stop request was first seen (the clock's ms); -1: none
  long long stopEndMs_ = 0;       // when every wait ends after it
};

}  // namespace comdrive
