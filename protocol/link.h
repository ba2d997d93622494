// The link engine: receives request frames one byte at a time, hands
// complete requests to the interpreter, and sends the replies one byte at a
// time, streaming file data in pieces of up to BUFF_SIZEOF bytes.
#pragma once

#include <cstdint>
#include <string>

#include "drives/drive_table.h"
#include "files/dir_listing.h"
#include "files/file_maintenance.h"
#include "files/file_table.h"
#include "platform/clock.h"
#include "protocol/log_text.h"
#include "wire/frame.h"
#include "platform/log_stream.h"
#include "serial/channel_table.h"

namespace comdrive {

constexpr std::int32_t BUFF_SIZEOF = kMaxPayload;

// States below Write receive, Write and above send.
enum class LinkState : std::int32_t {
  Error = 0,
  Pause = 1,
  ReadHdr = 2,
  Read = 3,
  ReadToFile = 4,
  ReadCSumWrite = 5,
  ReadCSumInterpret = 6,
  Write = 7,
  WriteFromFile = 8,
  WriteCSum = 9,
};

const char* LinkStateName(LinkState state);

// What the operator can ask of the link while it runs (the front end maps
// its keys and signals onto these).
enum class LinkCommand {
  None,
  Pause,          // pause the link, or resume it
  Trace,          // the byte and state trace on or off
  DumpReceive,    // the receive buffer into the log
  DumpSend,       // the transmit buffer into the log
  ReportLevel,    // report level ALL or MINIMUM
  LineStatus,     // the line errors seen since the last look
  CloseAllFiles,  // every open file closed
};

// The silence after which a link in the middle of a frame starts over.
constexpr std::int32_t kSilenceLimitMs = 10000;
// A frame of comdrive's own requests comes whole from a host client, which
// writes it in one go: one that stops this long in the middle is dropped,
// so a new client's bytes start a frame of their own.
constexpr std::int32_t kOwnFrameGapMs = 500;

// Prints a buffer as rows of `width` bytes under a column header.
void DumpBuffer(LogStream& log, const char* title, const std::uint8_t* data, long length, long width);

class Link {
 public:
  Link(ChannelTable& channels, DriveTable& drives, FileTable& files, DirListing& listing, FileMaintenance& maintenance,
       Clock& clock);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the line and sets the link up for a first request; false when
  // the line did not open (its device tells why).
  bool StartLink(ChannelIndex channel, LogStream* log, bool trace);
  // Carries out an operator's command, then takes `steps` steps.
  void RunLink(LinkCommand command, std::int32_t steps);
  void ResyncLink();
  // Drops an own request stopped in the middle (see kOwnFrameGapMs); the
  // files stay open, for the client to go on with or a new one to close.
  void BreakOffFrame();
  // The file last opened by OPEN or CREA, from then until its CLOS: the
  // bytes of it moved over the line so far, its size at OPEN (-1 for a
  // file being written, whose size is not known ahead), a label naming it
  // (its path, and the host's own name where that differs), and a number
  // that changes with each file.
  bool FileUnderway(std::int64_t& done, std::int64_t& total, const char*& label, std::uint32_t& serial) const;

  // Drops the exchange under way (open files closed, waiting for a new
  // header), as a resync does, without touching the channel.
  void DropExchange();
  // Every open file closed, as the operator asks (F8, SIGUSR1) for slots a
  // client that went away left taken; logged.
  void CloseAllFilesNow();

  // Waiting for a new request with nothing of it received: the only state in
  // which a step has nothing to do but wait for the line.
  bool Idle() const { return state == LinkState::ReadHdr && pos == 0; }

  // How long the link can go without a step: in Error and Pause nothing
  // moves until a key or the resync, which is due this many milliseconds
  // from now (0: a step is due now). -1 in every other state, whose steps
  // wait for the line themselves or have work to do.
  std::int32_t QuietMs();

  // At report level ALL (1) every request and every failure's reason is
  // logged; at MINIMUM (0) the few lines of the main requests. F-keys
  // switch it while the link runs.
  std::uint16_t ReportLevel() const { return reportLevel; }
  // How long a frame may stop in the middle before the link starts over.
  void SetSilenceLimit(std::int32_t ms) { silenceLimitMs_ = ms; }
  void SetReportLevel(std::uint16_t level) { reportLevel = level; }
  ChannelIndex Channel() const { return channel; }

  // Where the link stands, for the status line and for tests.
  struct View {
    LinkState state;
    std::int32_t pos;    // bytes of the frame moved so far
    std::int32_t count;  // bytes of the frame (or of its current piece)
    std::int32_t findex;
  };
  View Look() const { return View{state, pos, count, findex}; }

 private:
  // What a handler of a request answers: the reply's code, index and
  // payload length (the payload itself is in WBuff behind the header).
  struct ReplyShape {
    std::uint8_t code;
    std::uint8_t index;
    std::int32_t length;
  };
  using Handler = ReplyShape (Link::*)(ReplyShape echo);

 public:
  // What comes behind a request's header, and so what the link does once
  // the header is in.
  enum class Payload {
    Whole,     // up to the buffer's size, taken whole, then handled
    Position,  // none: the length field is a file position (SEEK)
    FileOut,   // none: the reply streams file data (READ)
    LineOut,   // none: the reply streams a line of a text file (RDLN)
    FileIn,    // file data, streamed into the file (WRIT)
  };
  // Every request the link knows, in one table: its code, its name, its
  // payload, and the handler that answers it once it is whole (none for
  // those whose reply streams).
  struct RequestKind {
    CommandCode code;
    const char* name;
    Payload payload;
    Handler handler;
  };
  // The kind of a request code; nullptr for a code that is none.
  static const RequestKind* FindKind(std::uint8_t code);

 private:

  void MarkTime(TimeMark& mark);
  std::int32_t ElapsedMs(const TimeMark& mark);

  // The link's variables.
  ChannelIndex channel = 0;
  LogStream* log = nullptr;
  LinkState state = LinkState::ReadHdr;
  LinkState pausedState = LinkState::Error;
  std::int32_t pos = 0;
  std::int32_t count = 0;
  std::int32_t remain = 0;
  std::uint8_t csum = 0;
  std::uint8_t rcsum = 0;
  std::int32_t findex = 99;
  std::uint8_t hdrByte1 = 0;
  bool lineMode = false;  // the READ under way is an RDLN
  // Running totals for the log, counted as a DOS client counts sizes:
  // unsigned 32-bit, wrapping.
  std::uint32_t totalRead = 0;
  std::uint32_t totalWritten = 0;
  bool trace = false;
  std::uint16_t reportLevel = 0;  // 0 MINIMUM, 1 ALL
  std::int32_t tracedState = -1;
  std::int32_t tracedPos = -1;
  TimeMark silenceMark{};
  std::int32_t silencePos = 0;
  TimeMark transferMark{};

  std::uint8_t RBuff[BUFF_SIZEOF] = {};
  // Room for an 8-byte reply header in front of a full buffer of entries.
  std::uint8_t WBuff[BUFF_SIZEOF + 8] = {};

  void Step();
  void MarkStepTime(TimeMark& mark);
  void Carry(LinkCommand command);
  void TraceStep();
  bool ReceiveByte();
  bool SendByte();
  void ReceiveBlock();
  void SendBlock();
  // The header stage: what each request needs once its header is in.
  void EvaluateHeader();
  void SlotUsed();
  void HeaderSeek();
  void HeaderRead(const FrameHeader& h, bool line);
  void HeaderWrit(const FrameHeader& h);
  void HeaderWithPayload(const FrameHeader& h);
  void InterpretRequest(std::uint8_t code);
  void PrintTransferTime();
  void PrintMaintenanceError(const char* mnemonic, const FsResult& outcome);
  static bool MissingRight(const FsResult& outcome);
  void PrintListingFailure(const char* mnemonic);
  ReplyShape RefuseClosedSlot(const char* mnemonic, ReplyShape reply);
  void FollowFile(std::int32_t slot, const char* name, std::int64_t size);
  // Every slot taken: told once at any report level, until a slot frees,
  // with how long each has been idle.
  void PrintSlotsTaken(const char* mnemonic);

  ReplyShape Refuse(ReplyShape reply, const char* line);
  // The requests the interpreter answers.
  ReplyShape Ping(ReplyShape reply);
  ReplyShape Init(ReplyShape reply);
  ReplyShape Data(ReplyShape reply);
  ReplyShape Rdir(ReplyShape reply);
  ReplyShape Cdir(ReplyShape reply);
  ReplyShape Cdrv(ReplyShape reply);
  ReplyShape Ndrv(ReplyShape reply);
  ReplyShape Open(ReplyShape reply);
  ReplyShape Crea(ReplyShape reply);
  ReplyShape OpenOrCreate(ReplyShape reply, OpenFor mode);
  ReplyShape Seek(ReplyShape reply);
  ReplyShape Clos(ReplyShape reply);
  ReplyShape Sprs(ReplyShape reply);
  ReplyShape Cprs(ReplyShape reply);
  ReplyShape Mdir(ReplyShape reply);
  ReplyShape Rnam(ReplyShape reply);
  ReplyShape Exst(ReplyShape reply);
  ReplyShape Dele(ReplyShape reply);
  ReplyShape Sdir(ReplyShape reply);
  // comdrive's own requests, for its host client.
  ReplyShape Clal(ReplyShape reply);
  ReplyShape Repl(ReplyShape reply);
  ReplyShape Csum(ReplyShape reply);
  ReplyShape Lstf(ReplyShape reply);
  ReplyShape Wopn(ReplyShape reply);
  ReplyShape Rmdr(ReplyShape reply);
  ReplyShape Info(ReplyShape reply);
  ReplyShape Move(ReplyShape reply);
  ReplyShape Wrtc(ReplyShape reply);
  ReplyShape Lsth(ReplyShape reply);
  ReplyShape Long(ReplyShape reply);
  ReplyShape ListOwn(ReplyShape reply, bool hostNames);
  bool TooShort(std::int32_t need, const char* mnemonic);
  void PrintPathTooLong(const char* mnemonic);
  std::int32_t RefuseNewName(const char* name);
  bool ComposeTwoPaths(const char* name, const char* name2, char* first);
  // A name or path from the client as the log and the status line show it:
  // as the host spells it, control bytes escaped.
  Shown Said(const char* text) const { return Shown(files_.Tree().HostSpelling(text).c_str()); }
  void PrintForbiddenName(const char* mnemonic, const char* name, int bad);
  void PrintNewNameOutcome(const char* mnemonic, const char* newName, int bad, const FsResult& outcome);
  void TransferDone();
  void LookUpHostName(const ComposedPath& path, std::string* host);
  void PrintHostName(const char* name, const std::string& host);
  void SetReplyLength(std::int32_t length);

  void StateReadToFile();
  void StateReadCSumWrite();
  void StateReadCSumInterpret();
  void StateWrite();
  void StateWriteFromFile();
  void StateWriteCSum();

  ChannelTable& channels_;
  DriveTable& drives_;
  FileTable& files_;
  DirListing& listing_;
  FileMaintenance& maintenance_;
  Clock& clock_;
  std::int32_t silenceLimitMs_ = kSilenceLimitMs;
  bool flushRequested_ = false;
  bool transferMarked_ = false;
  std::uint8_t csumStatus_ = 0;
  // The file data of the READ, RDLN or WRIT under way, from its header to
  // the end of its reply.
  struct Transfer {
    std::int32_t total = 0;        // file bytes it moves
    bool underway = false;         // bytes of it are still to move
    FsResult writeFailure;         // why a piece of a WRIT did not reach the file
    // Why a WRIT is refused whole at its header (its data is received and
    // dropped): its slot not open, its position lost to a failed SEEK, or
    // its data would take the file past 4 GiB - 1.
    enum class Refusal { None, SlotClosed, NoPosition, PastLargest } refusal = Refusal::None;
    std::int32_t preRead = 0;      // file bytes read with the grant, behind the reply header
    bool shortRead = false;        // the file fell short after the header went out
    bool shortReadSeen = false;    // ... for the reply being sent
  };
  Transfer transfer_;
  // The clock as last read, and whether it may have moved on since: a wait
  // of the channel or a block of work (a file piece, a command) says so.
  TimeMark stepNow_{};
  std::uint32_t waitsAtStepNow_ = 0;
  bool stepNowStale_ = true;
  // The file of the status line, from its OPEN or CREA until its CLOS.
  struct FollowedFile {
    std::int32_t slot = -1;     // -1: none
    std::int64_t moved = 0;     // bytes moved by the requests that are over
    std::int64_t size = -1;     // at OPEN; -1: being written
    std::uint32_t serial = 0;   // changes with each file
    char label[kPathSize * 8 + 16] = "";  // room for a path and a host name, both escaped
  };
  FollowedFile followed_;
  // When each slot was last opened or used, for the line that tells of
  // every slot taken; whether that line was given since a slot last freed.
  TimeMark slotUsed_[kFileSlotCount] = {};
  bool slotsTakenTold_ = false;
};

}  // namespace comdrive
