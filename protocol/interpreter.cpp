// What each request does, what it answers and what it logs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drives/names.h"
#include "protocol/log_text.h"
#include "wire/frame.h"
#include "wire/crc32.h"
#include "protocol/link.h"

namespace comdrive {

void Link::PrintTransferTime() {
  // Before any OPEN or CREA there is no transfer to time.
  std::int32_t ms = transferMarked_ ? ElapsedMs(transferMark) : 0;
  log->Printf("TIME %ld.%03ld sec\n", static_cast<long>(ms / 1000), static_cast<long>(ms % 1000));
}

// MDIR, RNAM and DELE are acknowledged whatever happened, as clients
// expect; why one failed is still told at report level ALL.
// A missing right, the server's own or a drive lent for reading only, is
// told at every level: the operator can mend it, and the client hears only
// that it failed.
void Link::PrintMaintenanceError(const char* mnemonic, const FsResult& outcome) {
  if ((reportLevel || MissingRight(outcome)) && !outcome.Ok()) {
    log->Printf("%s error: %s: %s\n", mnemonic, Said(drives_.WorkPath()).c_str(), files_.Tree().Describe(outcome));
  }
}

// A folder that is there and cannot be read lists as empty to the client;
// the operator is told why at every level.
void Link::PrintListingFailure(const char* mnemonic) {
  FsResult failed = files_.Tree().SearchFailure();
  if (!failed.Ok()) {
    log->Printf("%s error: %s: %s\n", mnemonic, Said(drives_.WorkPath()).c_str(), files_.Tree().Describe(failed));
  }
}

bool Link::MissingRight(const FsResult& outcome) {
  return outcome.failure == FsFailure::NoPermission || outcome.failure == FsFailure::ReadOnlyDrive;
}

// A request for a file slot that is not open (never opened, a failed open's
// 255, or closed by a resync or a lost line) is refused: acknowledging it
// would tell the client its data is somewhere.
Link::ReplyShape Link::RefuseClosedSlot(const char* mnemonic, ReplyShape reply) {
  if (reportLevel) log->Printf("%s error: slot %ld is not open\n", mnemonic, static_cast<long>(findex));
  reply.code = REPLY_NAK;
  return reply;
}

// A new name no DOS program could reach is refused. The path is composed
// as the request would have composed it, so the log shows where.
std::int32_t Link::RefuseNewName(const char* name) {
  drives_.ComposeWorkPath(name);
  return -1;
}

// The second of two names, composed onto the working path as it was before
// the first: the request acts on `first` and on WorkPath, which then names
// the second. False when either would not fit.
bool Link::ComposeTwoPaths(const char* name, const char* name2, char* first) {
  ComposedPath composed = drives_.Composed(name);
  std::memcpy(first, composed.text, kPathSize);
  return drives_.ComposeWorkPath(name2) && composed.fits;
}

// After MDIR or RNAM: why the new name was refused, or why the request failed.
void Link::PrintNewNameOutcome(const char* mnemonic, const char* newName, int bad, const FsResult& outcome) {
  if (bad >= 0) {
    PrintForbiddenName(mnemonic, newName, bad);
  } else {
    PrintMaintenanceError(mnemonic, outcome);
  }
}

void Link::PrintForbiddenName(const char* mnemonic, const char* name, int bad) {
  if (!reportLevel) return;
  // A control byte as the log shows every byte from outside, a NUL too.
  char c[8] = {static_cast<char>(bad), '\0'};
  if (bad < 0x20 || bad == 0x7F) std::snprintf(c, sizeof c, "\\x%02X", static_cast<unsigned>(bad));
  log->Printf("%s error: %s: a DOS name cannot hold '%s'\n", mnemonic, Said(name).c_str(), Shown(c).c_str());
}

// The host's own name of the entry a request named, for a request refused
// before it walked its path (a walk of its own finds it on the way).
void Link::LookUpHostName(const ComposedPath& path, std::string* host) {
  char found[256];
  if (host != nullptr && path.fits && files_.Tree().HostName(path.text, found, sizeof found)) *host = found;
}

// At report level ALL, after the request's line: the host's own name of the
// entry, where it differs from the name the client gave (an alias, another
// case).
void Link::PrintHostName(const char* name, const std::string& host) {
  if (!host.empty() && host != name) log->Printf("= %s\n", Shown(host.c_str()).c_str());
}

// Said at report level ALL while the working path is past its size.
void Link::PrintPathTooLong(const char* mnemonic) {
  if (reportLevel && drives_.PathTooLong()) {
    log->Printf("%s error: the path would pass %ld characters; refused until the next SPRS\n", mnemonic,
                static_cast<long>(kPathSize - 1));
  }
}

// One handler per request code. Each gets the reply as it stands after a
// good checksum (ACK, the request's index, no payload) and returns it as
// the request answers.
const Link::RequestKind* Link::FindKind(std::uint8_t code) {
  static constexpr RequestKind kKinds[] = {
      {CommandCode::PING, "PING", Payload::Whole, &Link::Ping},
      {CommandCode::INIT, "INIT", Payload::Whole, &Link::Init},
      {CommandCode::DATA, "DATA", Payload::Whole, &Link::Data},
      {CommandCode::RDIR, "RDIR", Payload::Whole, &Link::Rdir},
      {CommandCode::CDIR, "CDIR", Payload::Whole, &Link::Cdir},
      {CommandCode::CDRV, "CDRV", Payload::Whole, &Link::Cdrv},
      {CommandCode::NDRV, "NDRV", Payload::Whole, &Link::Ndrv},
      {CommandCode::OPEN, "OPEN", Payload::Whole, &Link::Open},
      {CommandCode::CREA, "CREA", Payload::Whole, &Link::Crea},
      {CommandCode::SEEK, "SEEK", Payload::Position, &Link::Seek},
      {CommandCode::READ, "READ", Payload::FileOut, nullptr},
      {CommandCode::WRIT, "WRIT", Payload::FileIn, nullptr},
      {CommandCode::CLOS, "CLOS", Payload::Whole, &Link::Clos},
      {CommandCode::SPRS, "SPRS", Payload::Whole, &Link::Sprs},
      {CommandCode::CPRS, "CPRS", Payload::Whole, &Link::Cprs},
      {CommandCode::MDIR, "MDIR", Payload::Whole, &Link::Mdir},
      {CommandCode::RNAM, "RNAM", Payload::Whole, &Link::Rnam},
      {CommandCode::EXST, "EXST", Payload::Whole, &Link::Exst},
      {CommandCode::RDLN, "RDLN", Payload::LineOut, nullptr},
      {CommandCode::DELE, "DELE", Payload::Whole, &Link::Dele},
      {CommandCode::SDIR, "SDIR", Payload::Whole, &Link::Sdir},
      // comdrive's own requests, for its host client.
      {CommandCode::CLAL, "CLAL", Payload::Whole, &Link::Clal},
      {CommandCode::REPL, "REPL", Payload::Whole, &Link::Repl},
      {CommandCode::CSUM, "CSUM", Payload::Whole, &Link::Csum},
      {CommandCode::LSTF, "LSTF", Payload::Whole, &Link::Lstf},
      {CommandCode::WOPN, "WOPN", Payload::Whole, &Link::Wopn},
      {CommandCode::RMDR, "RMDR", Payload::Whole, &Link::Rmdr},
      {CommandCode::INFO, "INFO", Payload::Whole, &Link::Info},
      {CommandCode::MOVE, "MOVE", Payload::Whole, &Link::Move},
      {CommandCode::WRTC, "WRTC", Payload::Whole, &Link::Wrtc},
      {CommandCode::LSTH, "LSTH", Payload::Whole, &Link::Lsth},
      {CommandCode::LONG, "LONG", Payload::Whole, &Link::Long},
  };
  for (const RequestKind& kind : kKinds) {
    if (static_cast<std::uint8_t>(kind.code) == code) return &kind;
  }
  return nullptr;
}

void Link::InterpretRequest(std::uint8_t code) {
  ReplyShape reply{WBuff[0], WBuff[2], 0};
  const RequestKind* kind = FindKind(code);
  bool known = kind != nullptr && kind->handler != nullptr;
  if (known) reply = (this->*kind->handler)(reply);
  if (!known) {
    char line[32];
    std::snprintf(line, sizeof line, "UNKN (0x%02X) Error!\n", code);
    reply = Refuse(reply, line);
  }
  WBuff[0] = reply.code;
  WBuff[2] = reply.index;
  SetReplyLength(reply.length);
  count = kHeaderSize + reply.length;
}

Link::ReplyShape Link::Ping(ReplyShape reply) {
  log->Printf("PING\n");
  return reply;
}

Link::ReplyShape Link::Init(ReplyShape reply) {
  drives_.InitDrives();
  log->Printf("INIT\n");
  return reply;
}

// A request this server does not carry out: its line, and a NAK.
Link::ReplyShape Link::Refuse(ReplyShape reply, const char* line) {
  log->Printf("%s", line);
  reply.code = REPLY_NAK;
  return reply;
}

Link::ReplyShape Link::Data(ReplyShape reply) { return Refuse(reply, "DATA unexpected !\n"); }

Link::ReplyShape Link::Rdir(ReplyShape reply) {
  const std::uint8_t* payload = RBuff + kHeaderSize;
  std::int32_t budget = GetLe32(payload);
  std::int32_t capped = budget < BUFF_SIZEOF ? budget : BUFF_SIZEOF;
  reply.length = listing_.ListDirectory(WBuff + kHeaderSize, capped, payload + 4, payload[15]);
  log->Printf("RDIR %s %ld =%ld entries\n", Said(drives_.WorkPath()).c_str(), static_cast<long>(budget),
              static_cast<long>(reply.length / kDirEntrySize));
  PrintListingFailure("RDIR");
  return reply;
}

Link::ReplyShape Link::Cdir(ReplyShape reply) {
  char name[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  if (!drives_.ChangeDir(name)) reply.code = REPLY_NAK;
  log->Printf("CDIR %s\n", Said(drives_.Slot(drives_.CurrentDrive()).currentDir).c_str());
  PrintPathTooLong("CDIR");
  return reply;
}

Link::ReplyShape Link::Cdrv(ReplyShape reply) { return Refuse(reply, "CDRV unimplemented !\n"); }

Link::ReplyShape Link::Ndrv(ReplyShape reply) { return Refuse(reply, "NDRV unimplemented !\n"); }

Link::ReplyShape Link::Open(ReplyShape reply) { return OpenOrCreate(reply, OpenFor::Reading); }

Link::ReplyShape Link::Crea(ReplyShape reply) { return OpenOrCreate(reply, OpenFor::Writing); }

Link::ReplyShape Link::OpenOrCreate(ReplyShape reply, OpenFor mode) {
  const bool create = mode != OpenFor::Reading;
  const char* mnemonic = mode == OpenFor::Writing ? "CREA" : mode == OpenFor::WritingOn ? "WOPN" : "OPEN";
  MarkTime(transferMark);
  transferMarked_ = true;
  if (create) {
    totalWritten = 0;
  } else {
    totalRead = 0;
  }
  char name[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  int bad = mode == OpenFor::Writing ? ForbiddenInNewField(RBuff + kHeaderSize, name) : -1;
  std::int32_t r = -1;
  FsResult opened;
  if (bad >= 0) {
    RefuseNewName(name);
  } else if (!drives_.ComposeWorkPath(name)) {
    // Refused whole: no file is opened under a shortened path.
    opened = FsFailed(FsFailure::NameTooLong);
  } else {
    const char* path = drives_.WorkPath();
    if (mode == OpenFor::Reading) {
      drives_.NormalizeWorkPath();
      opened = files_.OpenForRead(path, r);
    } else {
      opened = mode == OpenFor::Writing ? files_.CreateForWrite(path, r) : files_.OpenToWriteOn(path, r);
    }
  }
  findex = r;
  const bool given = r >= 0 && r < kFileSlotCount;
  reply.index = given ? static_cast<std::uint8_t>(r) : 0xFF;
  // The size as a DOS client counts it: unsigned, below 4 GiB (a larger
  // file was refused by the open).
  auto flen = static_cast<std::uint32_t>(create ? 0 : std::clamp<std::int64_t>(files_.FileBytesLeft(r), 0, kLargestDosFile));
  PutLe32(WBuff + kHeaderSize, static_cast<std::int32_t>(flen));
  reply.length = 4;
  log->Printf("%s %s (%s) findex=%d flen=%lu\n", mnemonic, Said(name).c_str(), Said(drives_.WorkPath()).c_str(),
              static_cast<int>(static_cast<std::int8_t>(reply.index)), static_cast<unsigned long>(flen));
  PrintPathTooLong(mnemonic);
  if (bad >= 0) PrintForbiddenName(mnemonic, name, bad);
  // Why no slot was given: the reply has no room for a reason. A name not
  // found is an everyday answer (DOS looks along its PATH), told at report
  // level ALL; any other reason (a missing right, a folder, a file too
  // large to serve) at every level, since the client would otherwise take
  // the file for missing.
  bool everyLevel = opened.failure != FsFailure::NotFound && opened.failure != FsFailure::NoSlot;
  if ((reportLevel || everyLevel) && bad < 0 && !drives_.PathTooLong() && !given) {
    log->Printf("%s error: %s: %s\n", mnemonic, Said(drives_.WorkPath()).c_str(), files_.Tree().Describe(opened));
  }
  if (given) {
    FollowFile(r, name, create ? -1 : static_cast<std::int64_t>(flen));
    MarkTime(slotUsed_[r]);
    slotsTakenTold_ = false;
  } else if (bad < 0 && opened.failure == FsFailure::NoSlot) {
    PrintSlotsTaken(mnemonic);
  }
  return reply;
}

void Link::PrintSlotsTaken(const char* mnemonic) {
  if (slotsTakenTold_) return;
  slotsTakenTold_ = true;
  char idle[kFileSlotCount * 24] = "";
  std::size_t used = 0;
  for (int s = 0; s < kFileSlotCount && used < sizeof idle; ++s) {
    int n = std::snprintf(idle + used, sizeof idle - used, "%s%d: %ld s", s == 0 ? "" : ", ", s,
                          static_cast<long>(ElapsedMs(slotUsed_[s]) / 1000));
    if (n > 0) used += static_cast<std::size_t>(n);
  }
  log->Printf("%s error: all %d file slots are in use (idle %s); F8 closes them all\n", mnemonic, kFileSlotCount,
              idle);
}

// F8: every open file closed, as a resync closes them, for slots a client
// that went away left taken. The request under way, if any, goes on; one
// whose file was closed is refused.
void Link::CloseAllFilesNow() {
  int closed = files_.CloseAllFiles();
  followed_.slot = -1;
  slotsTakenTold_ = false;
  log->Printf("CLOSE ALL FILES (%d)\n", closed);
  log->Flush();  // asked for from outside a round of the link, too
}

// The status line follows the file from its OPEN or CREA until its CLOS,
// named by its path and, where it differs, by the host's own name.
void Link::FollowFile(std::int32_t slot, const char* name, std::int64_t size) {
  followed_.slot = slot;
  followed_.moved = 0;
  followed_.size = size;
  ++followed_.serial;
  const char* host = files_.Slot(slot).hostName;
  const char* path = files_.Slot(slot).path;
  if (host[0] != '\0' && std::strcmp(host, name) != 0) {
    if (reportLevel) log->Printf("= %s\n", Shown(host).c_str());
    std::snprintf(followed_.label, sizeof followed_.label, "%s (%s)", Said(path).c_str(), Shown(host).c_str());
  } else {
    std::snprintf(followed_.label, sizeof followed_.label, "%s", Said(path).c_str());
  }
}

// The position is unsigned: a FAT32 DOS reaches every byte below 4 GiB. A
// SEEK not done is refused, and the slot moves no data until one is done:
// a READ or WRIT must never act where the client did not ask.
Link::ReplyShape Link::Seek(ReplyShape reply) {
  auto position = static_cast<std::uint32_t>(GetLe32(RBuff + 4));
  FsResult sought = files_.SeekFile(findex, position);
  std::uint32_t t = sought.Ok() ? position : 0;
  if (reportLevel) log->Printf("SEEK %lu (tell=%lu)\n", static_cast<unsigned long>(position), static_cast<unsigned long>(t));
  if (!files_.InUse(findex)) return RefuseClosedSlot("SEEK", reply);
  if (!sought.Ok()) {
    log->Printf("SEEK error: %s: %s; slot %ld moves no data until a SEEK is done\n",
                Said(files_.Slot(findex).path).c_str(), files_.Tree().Describe(sought), static_cast<long>(findex));
    reply.code = REPLY_NAK;
  }
  return reply;
}

Link::ReplyShape Link::Clos(ReplyShape reply) {
  // Timed first, so the time covers the whole transfer.
  PrintTransferTime();
  if (!files_.InUse(findex)) {
    log->Printf("CLOS\n");
    return RefuseClosedSlot("CLOS", reply);
  }
  char path[kPathSize];
  std::memcpy(path, files_.Slot(findex).path, kPathSize);
  if (findex == followed_.slot) followed_.slot = -1;
  slotsTakenTold_ = false;
  FsResult closed = files_.CloseFileSlot(RBuff + kHeaderSize, findex);
  log->Printf("CLOS\n");
  if (!closed.Ok()) {
    // The data did not reach the file, the file lost its name while it
    // was open, or its date was refused: the close is no success.
    reply.code = REPLY_NAK;
    log->Printf("CLOS error: %s: %s\n", Said(path).c_str(), files_.Tree().Describe(closed));
  }
  return reply;
}

Link::ReplyShape Link::Sprs(ReplyShape reply) {
  drives_.SelectDrive(static_cast<std::uint32_t>(findex));
  if (reportLevel) log->Printf("SPRS %s\n", Said(drives_.WorkPath()).c_str());
  return reply;
}

Link::ReplyShape Link::Cprs(ReplyShape reply) {
  char name[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  if (!drives_.ChangePath(name)) reply.code = REPLY_NAK;
  if (reportLevel) log->Printf("CPRS %s\n", Said(drives_.WorkPath()).c_str());
  PrintPathTooLong("CPRS");
  return reply;
}

Link::ReplyShape Link::Mdir(ReplyShape reply) {
  char name[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  int bad = ForbiddenInNewField(RBuff + kHeaderSize, name);
  FsResult made;
  if (bad >= 0) {
    RefuseNewName(name);
  } else {
    made = drives_.ComposeWorkPath(name) ? maintenance_.MakeDir(drives_.WorkPath()) : FsFailed(FsFailure::NameTooLong);
  }
  log->Printf("MDIR %s (%s)\n", Said(name).c_str(), Said(drives_.WorkPath()).c_str());
  PrintNewNameOutcome("MDIR", name, bad, made);
  return reply;
}

Link::ReplyShape Link::Rnam(ReplyShape reply) {
  char name[kNameBufSize];
  char name2[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  UnpackName(RBuff + kHeaderSize + kPackedNameSize, name2);
  int bad = ForbiddenInNewField(RBuff + kHeaderSize + kPackedNameSize, name2);
  std::string host;
  std::string* wanted = reportLevel ? &host : nullptr;
  ComposedPath named = drives_.Composed(name);  // before the working path moves on
  FsResult renamed;
  char from[kPathSize];
  if (bad < 0 && ComposeTwoPaths(name, name2, from)) {
    renamed = maintenance_.RenameFile(from, drives_.WorkPath(), wanted);
  } else {
    LookUpHostName(named, wanted);
    if (bad >= 0) {
      RefuseNewName(name2);
    } else {
      renamed = FsFailed(FsFailure::NameTooLong);
    }
  }
  log->Printf("RNAM %s %s (%s)\n", Said(name).c_str(), Said(name2).c_str(), Said(drives_.WorkPath()).c_str());
  PrintHostName(name, host);
  PrintNewNameOutcome("RNAM", name2, bad, renamed);
  return reply;
}

Link::ReplyShape Link::Exst(ReplyShape reply) {
  if (reportLevel) log->Printf("EXST %d ?\n", static_cast<int>(findex));
  if (!listing_.DriveExists(static_cast<std::uint32_t>(findex))) reply.index = 0xFF;
  return reply;
}

Link::ReplyShape Link::Dele(ReplyShape reply) {
  char name[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  std::string host;
  FsResult removed = drives_.ComposeWorkPath(name)
                         ? maintenance_.RemoveFile(drives_.WorkPath(), reportLevel ? &host : nullptr)
                         : FsFailed(FsFailure::NameTooLong);
  log->Printf("DELE %s (%s)\n", Said(name).c_str(), Said(drives_.WorkPath()).c_str());
  PrintHostName(name, host);
  PrintMaintenanceError("DELE", removed);
  return reply;
}

Link::ReplyShape Link::Sdir(ReplyShape reply) {
  char* text = reinterpret_cast<char*>(WBuff + kHeaderSize);
  reply.length = drives_.DriveDir(text, static_cast<std::uint32_t>(findex));
  log->Printf("SDIR %s\n", Said(text).c_str());
  return reply;
}

// comdrive's own requests follow. A DOS client never sends them; they are
// the host client's, and unlike DOS's they refuse what they could not do.

// One of them whose payload is shorter than it needs is refused: a frame
// the line spoilt into another code (the sum of its bytes unchanged) must
// not act on what an earlier request left in the buffer.
bool Link::TooShort(std::int32_t need, const char* mnemonic) {
  std::int32_t length = GetLe32(RBuff + 4);
  if (length >= need) return false;
  log->Printf("%s error: %ld bytes of payload, %ld needed\n", mnemonic, static_cast<long>(length),
              static_cast<long>(need));
  return true;
}

// A new client closes what an earlier one left open: one that died mid-copy
// would otherwise hold its slots until the server ends (one line, one
// client). The reply's index is how many were closed.
Link::ReplyShape Link::Clal(ReplyShape reply) {
  int closed = files_.CloseAllFiles();
  followed_.slot = -1;
  slotsTakenTold_ = false;
  reply.index = static_cast<std::uint8_t>(closed);
  log->Printf("CLAL %d\n", closed);
  return reply;
}

// Two names in the working path: a finished file, and the existing file it
// replaces, which keeps its host name, mode and owner; where no entry has
// the second name, the file is renamed to it.
Link::ReplyShape Link::Repl(ReplyShape reply) {
  if (TooShort(2 * kPackedNameSize, "REPL")) return Refuse(reply, "");
  char name[kNameBufSize];
  char name2[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  UnpackName(RBuff + kHeaderSize + kPackedNameSize, name2);
  std::string host;
  std::string* wanted = reportLevel ? &host : nullptr;
  ComposedPath named = drives_.Composed(name2);  // before the working path moves on
  // The second name may be new: it must be one a DOS name can hold.
  int bad = ForbiddenInNewField(RBuff + kHeaderSize + kPackedNameSize, name2);
  // Eight more bytes: the CRC-32 and size the finished file must have.
  ServedTree::FileCheck check;
  bool checked = GetLe32(RBuff + 4) >= 2 * kPackedNameSize + 8;
  if (checked) {
    check.crc = static_cast<std::uint32_t>(GetLe32(RBuff + kHeaderSize + 2 * kPackedNameSize));
    check.size = static_cast<std::uint32_t>(GetLe32(RBuff + kHeaderSize + 2 * kPackedNameSize + 4));
  }
  FsResult replaced;
  char from[kPathSize];
  if (bad >= 0) {
    LookUpHostName(named, wanted);
    RefuseNewName(name2);
  } else if (!ComposeTwoPaths(name, name2, from)) {
    LookUpHostName(named, wanted);
    replaced = FsFailed(FsFailure::NameTooLong);
  } else {
    // A finished file this server wrote in order, start to end, is checked
    // by the CRC it kept while writing; any other is read back.
    bool vouched = checked && files_.WrittenAs(from, check.crc, check.size);
    replaced = maintenance_.ReplaceFile(from, drives_.WorkPath(), checked && !vouched ? &check : nullptr, wanted);
  }
  log->Printf("REPL %s %s (%s)\n", Said(name).c_str(), Said(name2).c_str(), Said(drives_.WorkPath()).c_str());
  PrintHostName(name2, host);
  if (bad >= 0) {
    reply.code = REPLY_NAK;
    PrintForbiddenName("REPL", name2, bad);
  } else if (!replaced.Ok()) {
    reply.code = REPLY_NAK;
    // The index tells a copy that came out wrong (send it again) from a
    // refusal.
    reply.index = replaced.failure == FsFailure::Differs ? 1 : 0;
    log->Printf("REPL error: %s: %s\n", Said(drives_.WorkPath()).c_str(), files_.Tree().Describe(replaced));
  }
  return reply;
}

// CRC-32 of a range of a file open for reading: the offset and the length
// in the payload; the reply carries the CRC and the bytes it covers.
Link::ReplyShape Link::Csum(ReplyShape reply) {
  if (TooShort(8, "CSUM")) return Refuse(reply, "");
  const std::uint8_t* payload = RBuff + kHeaderSize;
  auto offset = static_cast<std::uint32_t>(GetLe32(payload));
  auto length = static_cast<std::uint32_t>(GetLe32(payload + 4));
  std::uint32_t crc = 0;
  // The piece of WBuff behind the reply's eight bytes serves for reading.
  std::int64_t covered = files_.Checksum(findex, offset, length, WBuff + kHeaderSize + 8,
                                         static_cast<std::size_t>(BUFF_SIZEOF - 8), crc);
  if (reportLevel) {
    log->Printf("CSUM %lu %lu =%08lX\n", static_cast<unsigned long>(offset), static_cast<unsigned long>(length),
                static_cast<unsigned long>(crc));
  }
  if (covered < 0) {
    log->Printf("CSUM error: slot %ld is not open for reading, or cannot be read\n", static_cast<long>(findex));
    reply.code = REPLY_NAK;
    return reply;
  }
  PutLe32(WBuff + kHeaderSize, static_cast<std::int32_t>(crc));
  PutLe32(WBuff + kHeaderSize + 4, static_cast<std::int32_t>(covered));
  reply.length = 8;
  return reply;
}

// A listing as RDIR gives it, from a position of the folder's search on:
// the payload is RDIR's and the position; the reply is the position to go
// on from (0xFFFFFFFF: the folder is done) and the entries. Any folder is
// listed whole in requests that cost in proportion to it.
Link::ReplyShape Link::Lstf(ReplyShape reply) { return ListOwn(reply, false); }

// LSTF's listing with each entry's host name behind it (a byte of length,
// the UTF-8 name), for the host client's long names. Refused with index 1
// where LSTF is refused, so a client tells it from a server without it.
Link::ReplyShape Link::Lsth(ReplyShape reply) { return ListOwn(reply, true); }

Link::ReplyShape Link::ListOwn(ReplyShape reply, bool hostNames) {
  const char* mnemonic = hostNames ? "LSTH" : "LSTF";
  if (TooShort(20, mnemonic)) return Refuse(reply, "");
  const std::uint8_t* payload = RBuff + kHeaderSize;
  std::int32_t budget = GetLe32(payload);
  std::int32_t capped = budget < 0 ? 0 : budget < BUFF_SIZEOF - 4 ? budget : BUFF_SIZEOF - 4;
  auto position = static_cast<std::uint32_t>(GetLe32(payload + 16));
  std::uint32_t from = position;
  std::int32_t entries = 0;
  std::int32_t n = 0;
  if (hostNames) {
    n = listing_.ListWithHostNames(WBuff + kHeaderSize + 4, capped, payload + 4, payload[15], position, entries);
  } else {
    n = listing_.ListDirectory(WBuff + kHeaderSize + 4, capped, payload + 4, payload[15], &position);
    entries = n / kDirEntrySize;
  }
  PutLe32(WBuff + kHeaderSize, static_cast<std::int32_t>(position));
  reply.length = 4 + n;
  log->Printf("%s %s %lu =%ld entries\n", mnemonic, Said(drives_.WorkPath()).c_str(), static_cast<unsigned long>(from),
              static_cast<long>(entries));
  PrintListingFailure(mnemonic);
  // A DOS client's RDIR lists a folder it cannot read as empty; the host
  // client's own listing is refused instead, so it can say so: a folder
  // the server may not read, or a drive served empty.
  const char* work = drives_.WorkPath();
  bool bareDrive = work[0] != '\0' && work[1] == ':' && work[2] == '\0';
  int slot = static_cast<int>(drives_.CurrentDrive());
  const char* emptyRoot = bareDrive && !files_.Tree().RootFound(slot) ? files_.Tree().RootProblem(slot) : nullptr;
  if (emptyRoot != nullptr) log->Printf("%s error: %s is served empty: %s\n", mnemonic, Said(work).c_str(), emptyRoot);
  if (emptyRoot != nullptr || !files_.Tree().SearchFailure().Ok()) {
    reply.code = REPLY_NAK;
    if (hostNames) reply.index = 1;
  }
  return reply;
}

// An existing file opened for writing as it is, answered as CREA answers:
// a host client's copy whose slot a resync closed goes on where it stood.
Link::ReplyShape Link::Wopn(ReplyShape reply) {
  if (TooShort(kPackedNameSize, "WOPN")) return Refuse(reply, "");
  return OpenOrCreate(reply, OpenFor::WritingOn);
}

// A piece of a file written where the slot stands, as WRIT writes it, but
// only once all of it is in and its CRC-32 holds: bytes a line spoilt, or a
// new client's bytes that ended a killed client's frame, never reach the
// file. Index 1 in a NAK: the data was unlike its CRC-32, nothing written.
Link::ReplyShape Link::Wrtc(ReplyShape reply) {
  if (TooShort(4, "WRTC")) return Refuse(reply, "");
  SlotUsed();
  std::int32_t n = GetLe32(RBuff + 4) - 4;
  const std::uint8_t* data = RBuff + kHeaderSize + 4;
  totalWritten += static_cast<std::uint32_t>(n);
  if (reportLevel) log->Printf("WRTC %ld %lu\n", static_cast<long>(n), static_cast<unsigned long>(totalWritten));
  reply.code = REPLY_NAK;
  if (static_cast<std::uint32_t>(GetLe32(RBuff + kHeaderSize)) != Crc32(data, static_cast<std::size_t>(n))) {
    if (reportLevel) log->Printf("WRTC error: %ld bytes unlike their CRC-32; nothing written\n", static_cast<long>(n));
    reply.index = 1;
    return reply;
  }
  if (!files_.InUse(findex) || !files_.HasPosition(findex)) {
    log->Printf("WRTC error: slot %ld is not open, or has no position since a SEEK failed\n", static_cast<long>(findex));
    return reply;
  }
  if (std::int64_t at = files_.Position(findex); at < 0 || at + n > kLargestDosFile) {
    log->Printf("WRTC error: %s: %ld bytes would take the file past 4 GiB - 1 bytes; nothing written\n",
                Said(files_.Slot(findex).path).c_str(), static_cast<long>(n));
    return reply;
  }
  std::int32_t written = 0;
  FsResult wrote = n == 0 ? FsResult{} : files_.WriteFileChunk(findex, n, data, written);
  if (findex == followed_.slot) followed_.moved += written;
  if (!wrote.Ok()) {
    log->Printf("WRTC error: %s: %s\n", Said(files_.Slot(findex).path).c_str(), files_.Tree().Describe(wrote));
    return reply;
  }
  reply.code = REPLY_ACK;
  return reply;
}

// An entry of the working path under a name as the host spells it (UTF-8,
// a long name as it is), for the host client's long names. Index 0: a
// finished file (its packed name, then the CRC-32 and size it must have, as
// REPL's) takes the place of the plain file of exactly that name, or that
// name; index 1: a folder of that name is made (the payload is the name).
// Refused where not done, index 1 when the file is not what its CRC-32 and
// size say; the reason is logged at every level.
Link::ReplyShape Link::Long(ReplyShape reply) {
  bool folder = findex == 1;
  std::int32_t head = folder ? 0 : kPackedNameSize + 8;
  if (TooShort(head + 1, "LONG")) return Refuse(reply, "");
  std::int32_t length = GetLe32(RBuff + 4);
  std::string hostName(reinterpret_cast<const char*>(RBuff + kHeaderSize + head), static_cast<std::size_t>(length - head));
  const char* work = drives_.WorkPath();
  FsResult done;
  if (const char* why = files_.Tree().HostNameProblem(hostName)) {
    log->Printf("LONG error: %s: %s: %s\n", Said(work).c_str(), Shown(hostName.c_str()).c_str(), why);
    reply.code = REPLY_NAK;
    return reply;
  }
  if (folder) {
    done = drives_.PathTooLong() ? FsFailed(FsFailure::NameTooLong) : maintenance_.MakeDirByHostName(work, hostName);
    log->Printf("LONG MDIR %s (%s)\n", Shown(hostName.c_str()).c_str(), Said(work).c_str());
  } else {
    char name[kNameBufSize];
    UnpackName(RBuff + kHeaderSize, name);
    ServedTree::FileCheck check;
    check.crc = static_cast<std::uint32_t>(GetLe32(RBuff + kHeaderSize + kPackedNameSize));
    check.size = static_cast<std::uint32_t>(GetLe32(RBuff + kHeaderSize + kPackedNameSize + 4));
    ComposedPath composed = drives_.Composed(name);
    const char* from = composed.text;
    bool fits = composed.fits;
    // Checked by the CRC kept while the file was written, else read back.
    bool vouched = fits && files_.WrittenAs(from, check.crc, check.size);
    done = fits ? maintenance_.ReplaceByHostName(from, work, hostName, vouched ? nullptr : &check)
                : FsFailed(FsFailure::NameTooLong);
    log->Printf("LONG %s %s (%s)\n", Said(name).c_str(), Shown(hostName.c_str()).c_str(), Said(work).c_str());
  }
  if (!done.Ok()) {
    reply.code = REPLY_NAK;
    reply.index = done.failure == FsFailure::Differs ? 1 : 0;
    log->Printf("LONG error: %s: %s: %s\n", Said(work).c_str(), Shown(hostName.c_str()).c_str(), files_.Tree().Describe(done));
  }
  return reply;
}

// An empty folder removed, for the host client's rmdir. Unlike MDIR and
// DELE, whose clients take an acknowledgement whatever happened, a folder
// not removed is refused, and the log says why at every level.
Link::ReplyShape Link::Rmdr(ReplyShape reply) {
  if (TooShort(kPackedNameSize, "RMDR")) return Refuse(reply, "");
  char name[kNameBufSize];
  UnpackName(RBuff + kHeaderSize, name);
  FsResult removed =
      drives_.ComposeWorkPath(name) ? maintenance_.RemoveDir(drives_.WorkPath()) : FsFailed(FsFailure::NameTooLong);
  log->Printf("RMDR %s (%s)\n", Said(name).c_str(), Said(drives_.WorkPath()).c_str());
  if (!removed.Ok()) {
    log->Printf("RMDR error: %s: %s\n", Said(drives_.WorkPath()).c_str(), files_.Tree().Describe(removed));
    reply.code = REPLY_NAK;
  }
  return reply;
}

// What the server is and serves, for the host client's info: lines of
// text, "key: value", the drives one a line with whether each lends
// anything. Nothing a DOS client sees changes.
Link::ReplyShape Link::Info(ReplyShape reply) {
  char* out = reinterpret_cast<char*>(WBuff + kHeaderSize);
  const std::size_t room = BUFF_SIZEOF;
  std::size_t used = 0;
  auto add = [&](const char* format, auto... values) {
    int n = std::snprintf(out + used, room - used, format, values...);
    if (n > 0) used = std::min(room - 1, used + static_cast<std::size_t>(n));
  };
  add("server: comdrive %s\n", COMDRIVE_VERSION);
  add("code page: %d\n", files_.Tree().Page().Number());
  const char* line = channels_.DeviceName(channel);
  add("line: %s\n", line != nullptr ? line : "");
  for (int i = 0; i < kDriveCount; ++i) {
    const DriveSlot& slot = drives_.Slot(i);
    if (!slot.served) continue;
    const char* problem = files_.Tree().RootProblem(i);
    add("drive %d: %s, %s%s%s%s\n", i, slot.hostRoot != nullptr ? "-r root" : slot.root,
        problem != nullptr ? "served empty (" : "served", problem != nullptr ? problem : "",
        problem != nullptr ? ")" : "", slot.readOnly ? ", read-only" : "");
  }
  reply.length = static_cast<std::int32_t>(used);
  if (reportLevel) log->Printf("INFO\n");
  return reply;
}

// An entry of the working path moved, for the host client's mv: the
// first packed name is the entry, the second its new name, and the packed
// names after them the folders from the drive's root to where it goes.
// Never over an existing entry; one not moved is refused, the log saying
// why at every level.
Link::ReplyShape Link::Move(ReplyShape reply) {
  if (TooShort(2 * kPackedNameSize, "MOVE")) return Refuse(reply, "");
  std::int32_t length = GetLe32(RBuff + 4);
  const std::uint8_t* payload = RBuff + kHeaderSize;
  char name[kNameBufSize];
  char name2[kNameBufSize];
  UnpackName(payload, name);
  UnpackName(payload + kPackedNameSize, name2);
  int bad = ForbiddenInNewField(payload + kPackedNameSize, name2);
  ComposedPath composed = drives_.Composed(name);
  const char* from = composed.text;
  bool fits = composed.fits && length % kPackedNameSize == 0;
  char to[kPathSize];
  std::snprintf(to, sizeof to, "%s", drives_.Slot(drives_.CurrentDrive()).root);
  for (std::int32_t at = 2 * kPackedNameSize; fits && at < length; at += kPackedNameSize) {
    char folder[kNameBufSize];
    UnpackName(payload + at, folder);
    fits = AppendPath(to, folder);
    NormalizePath(to);
  }
  fits = fits && AppendPath(to, name2);
  FsResult moved = bad >= 0 ? FsFailed(FsFailure::InvalidValue)
                   : fits   ? maintenance_.RenameFile(from, to)
                            : FsFailed(FsFailure::NameTooLong);
  log->Printf("MOVE %s (%s) %s\n", Said(name).c_str(), Said(from).c_str(), Said(to).c_str());
  if (bad >= 0) {
    PrintForbiddenName("MOVE", name2, bad);
  } else if (!moved.Ok()) {
    log->Printf("MOVE error: %s: %s\n", Said(to).c_str(), files_.Tree().Describe(moved));
  }
  if (!moved.Ok()) reply.code = REPLY_NAK;
  return reply;
}

}  // namespace comdrive
