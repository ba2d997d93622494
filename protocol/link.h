// The link engine: receives request frames one byte at a time, hands each
// whole request to its handler (protocol/request_handlers.h), and sends the
// replies one byte at a time, streaming the file data of READ, RDLN and
// WRIT in pieces of up to BUFF_SIZEOF bytes itself.
#pragma once

#include <cstdint>
#include <string>

#include <memory>

#include "files/file_table.h"
#include "platform/clock.h"
#include "platform/log_stream.h"
#include "protocol/link_session.h"
#include "serial/channel_table.h"
#include "wire/frame.h"

namespace comdrive {

class DriveTable;
class DirListing;
class FileMaintenance;
class RequestHandlers;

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
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the line and sets the link up for a first request; false when
  // the line did not open (its device tells why).
  bool StartLink(ChannelIndex channel, LogStream* log, bool trace);
  // Carries out an operator's command, then takes `steps` steps.
  void RunLink(LinkCommand command, std::int32_t steps);
  void ResyncLink();
  // Drops an own request stopped in the middle, or any frame of a host
  // client's (see kOwnFrameGapMs); the files stay open, for the client to
  // go on with or a new one to close.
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
  // wait for the line themselves or have work to do, and in Error while a
  // host client holds the line (its steps read off the garbled frame).
  std::int32_t QuietMs();

  // At report level ALL (1) every request and every failure's reason is
  // logged; at MINIMUM (0) the few lines of the main requests. F-keys
  // switch it while the link runs.
  std::uint16_t ReportLevel() const { return session_.reportLevel; }
  // How long a frame may stop in the middle before the link starts over.
  void SetSilenceLimit(std::int32_t ms) { silenceLimitMs_ = ms; }
  void SetReportLevel(std::uint16_t level) { session_.reportLevel = level; }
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

  // The link's variables.
  ChannelIndex channel = 0;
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
  bool trace = false;
  std::int32_t tracedState = -1;
  std::int32_t tracedPos = -1;
  TimeMark silenceMark{};
  std::int32_t silencePos = 0;
  // A host client holds the line: a request of our own came whole, and the
  // line has been neither idle for the silence limit since nor started
  // over. Every frame that stops in the middle then was cut by the line or
  // left by a killed client (a host client writes each frame in one go):
  // it is dropped after kOwnFrameGapMs, whatever its code.
  bool hostClient_ = false;
  std::uint8_t frameCode_ = 0;  // the code of the frame being received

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
  void DropArriving();
  void SendBlock();
  // The header stage: what each request needs once its header is in.
  void EvaluateHeader();
  void SlotUsed();
  void HeaderSeek();
  void HeaderRead(const FrameHeader& h, bool line);
  void HeaderWrit(const FrameHeader& h);
  void HeaderWithPayload(const FrameHeader& h);
  void InterpretRequest();
  void TransferDone();
  void SetReplyLength(std::int32_t length);
  // A name or path from the client as the log shows it.
  Shown Said(const char* text) const { return comdrive::Said(files_, text); }

  void StateReadToFile();
  void StateReadCSumWrite();
  void StateReadCSumInterpret();
  void StateWrite();
  void StateWriteFromFile();
  void StateWriteCSum();

  ChannelTable& channels_;
  DriveTable& drives_;
  FileTable& files_;
  Clock& clock_;
  LinkSession session_;
  std::unique_ptr<RequestHandlers> handlers_;
  std::int32_t silenceLimitMs_ = kSilenceLimitMs;
  bool flushRequested_ = false;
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
};

}  // namespace comdrive
