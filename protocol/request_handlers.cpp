// What each request does, what it answers and what it logs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drives/names.h"
#include "protocol/log_text.h"
#include "wire/frame.h"
#include "wire/crc32.h"
#include "protocol/request_handlers.h"

namespace comdrive {

void RequestHandlers::PrintTransferTime() {
  // Before any OPEN or CREA there is no transfer to time.
  std::int32_t ms = session_.transferMarked ? session_.ElapsedMs(session_.transferMark) : 0;
  session_.log->Printf("TIME %ld.%03ld sec\n", static_cast<long>(ms / 1000), static_cast<long>(ms % 1000));
}

// MDIR, RNAM and DELE are acknowledged whatever happened, as clients
// expect; why one failed is still told at report level ALL.
// A missing right, the server's own or a drive lent for reading only, is
// told at every level: the operator can mend it, and the client hears only
// that it failed.
void RequestHandlers::PrintMaintenanceError(const char* mnemonic, const FsResult& outcome) {
  if ((session_.reportLevel || MissingRight(outcome)) && !outcome.Ok()) {
    session_.log->Printf("%s error: %s: %s\n", mnemonic, Said(files_, drives_.WorkPath()).c_str(), files_.Tree().Describe(outcome));
  }
}

// A folder that is there and cannot be read lists as empty to the client;
// the operator is told why at every level.
void RequestHandlers::PrintListingFailure(const char* mnemonic) {
  FsResult failed = files_.Tree().SearchFailure();
  if (!failed.Ok()) {
    session_.log->Printf("%s error: %s: %s\n", mnemonic, Said(files_, drives_.WorkPath()).c_str(), files_.Tree().Describe(failed));
  }
}

bool RequestHandlers::MissingRight(const FsResult& outcome) {
  return outcome.failure == FsFailure::NoPermission || outcome.failure == FsFailure::ReadOnlyDrive;
}

// A request for a file slot that is not open (never opened, a failed open's
// 255, or closed by a resync or a lost line) is refused: acknowledging it
// would tell the client its data is somewhere.
RequestHandlers::Reply RequestHandlers::RefuseClosedSlot(const char* mnemonic, Reply reply) {
  if (session_.reportLevel) session_.log->Printf("%s error: slot %ld is not open\n", mnemonic, static_cast<long>(index_));
  reply.code = REPLY_NAK;
  return reply;
}

// A new name no DOS program could reach is refused. The path is composed
// as the request would have composed it, so the log shows where.
std::int32_t RequestHandlers::RefuseNewName(const char* name) {
  drives_.ComposeWorkPath(name);
  return -1;
}

// The second of two names, composed onto the working path as it was before
// the first: the request acts on `first` and on WorkPath, which then names
// the second. False when either would not fit.
bool RequestHandlers::ComposeTwoPaths(const char* name, const char* name2, char* first) {
  ComposedPath composed = drives_.Composed(name);
  std::memcpy(first, composed.text, kPathSize);
  return drives_.ComposeWorkPath(name2) && composed.fits;
}

// After MDIR or RNAM: why the new name was refused, or why the request failed.
void RequestHandlers::PrintNewNameOutcome(const char* mnemonic, const char* newName, int bad, const FsResult& outcome) {
  if (bad >= 0) {
    PrintForbiddenName(mnemonic, newName, bad);
  } else {
    PrintMaintenanceError(mnemonic, outcome);
  }
}

void RequestHandlers::PrintForbiddenName(const char* mnemonic, const char* name, int bad) {
  if (!session_.reportLevel) return;
  // A control byte as the log shows every byte from outside, a NUL too.
  char c[8] = {static_cast<char>(bad), '\0'};
  if (bad < 0x20 || bad == 0x7F) std::snprintf(c, sizeof c, "\\x%02X", static_cast<unsigned>(bad));
  session_.log->Printf("%s error: %s: a DOS name cannot hold '%s'\n", mnemonic, Said(files_, name).c_str(), Shown(c).c_str());
}

// The host's own name of the entry a request named, for a request refused
// before it walked its path (a walk of its own finds it on the way).
void RequestHandlers::LookUpHostName(const ComposedPath& path, std::string* host) {
  char found[256];
  if (host != nullptr && path.fits && files_.Tree().HostName(path.text, found, sizeof found)) *host = found;
}

// At report level ALL, after the request's line: the host's own name of the
// entry, where it differs from the name the client gave (an alias, another
// case).
void RequestHandlers::PrintHostName(const char* name, const std::string& host) {
  if (!host.empty() && host != name) session_.log->Printf("= %s\n", Shown(host.c_str()).c_str());
}

// Said at report level ALL while the working path is past its size.
void RequestHandlers::PrintPathTooLong(const char* mnemonic) {
  if (session_.reportLevel && drives_.PathTooLong()) {
    session_.log->Printf("%s error: the path would pass %ld characters; refused until the next SPRS\n", mnemonic,
                static_cast<long>(kPathSize - 1));
  }
}

const RequestHandlers::RequestKind* RequestHandlers::FindKind(std::uint8_t code) {
  static constexpr RequestKind kKinds[] = {
      {CommandCode::PING, "PING", Payload::Whole, &RequestHandlers::Ping},
      {CommandCode::INIT, "INIT", Payload::Whole, &RequestHandlers::Init},
      {CommandCode::DATA, "DATA", Payload::Whole, &RequestHandlers::Data},
      {CommandCode::RDIR, "RDIR", Payload::Whole, &RequestHandlers::Rdir},
      {CommandCode::CDIR, "CDIR", Payload::Whole, &RequestHandlers::Cdir},
      {CommandCode::CDRV, "CDRV", Payload::Whole, &RequestHandlers::Cdrv},
      {CommandCode::NDRV, "NDRV", Payload::Whole, &RequestHandlers::Ndrv},
      {CommandCode::OPEN, "OPEN", Payload::Whole, &RequestHandlers::Open},
      {CommandCode::CREA, "CREA", Payload::Whole, &RequestHandlers::Crea},
      {CommandCode::SEEK, "SEEK", Payload::Position, &RequestHandlers::Seek},
      {CommandCode::READ, "READ", Payload::FileOut, nullptr},
      {CommandCode::WRIT, "WRIT", Payload::FileIn, nullptr},
      {CommandCode::CLOS, "CLOS", Payload::Whole, &RequestHandlers::Clos},
      {CommandCode::SPRS, "SPRS", Payload::Whole, &RequestHandlers::Sprs},
      {CommandCode::CPRS, "CPRS", Payload::Whole, &RequestHandlers::Cprs},
      {CommandCode::MDIR, "MDIR", Payload::Whole, &RequestHandlers::Mdir},
      {CommandCode::RNAM, "RNAM", Payload::Whole, &RequestHandlers::Rnam},
      {CommandCode::EXST, "EXST", Payload::Whole, &RequestHandlers::Exst},
      {CommandCode::RDLN, "RDLN", Payload::LineOut, nullptr},
      {CommandCode::DELE, "DELE", Payload::Whole, &RequestHandlers::Dele},
      {CommandCode::SDIR, "SDIR", Payload::Whole, &RequestHandlers::Sdir},
      // comdrive's own requests, for its host client.
      {CommandCode::CLAL, "CLAL", Payload::Whole, &RequestHandlers::Clal},
      {CommandCode::REPL, "REPL", Payload::Whole, &RequestHandlers::Repl},
      {CommandCode::CSUM, "CSUM", Payload::Whole, &RequestHandlers::Csum},
      {CommandCode::LSTF, "LSTF", Payload::Whole, &RequestHandlers::Lstf},
      {CommandCode::WOPN, "WOPN", Payload::Whole, &RequestHandlers::Wopn},
      {CommandCode::RMDR, "RMDR", Payload::Whole, &RequestHandlers::Rmdr},
      {CommandCode::INFO, "INFO", Payload::Whole, &RequestHandlers::Info},
      {CommandCode::MOVE, "MOVE", Payload::Whole, &RequestHandlers::Move},
      {CommandCode::WRTC, "WRTC", Payload::Whole, &RequestHandlers::Wrtc},
      {CommandCode::LSTH, "LSTH", Payload::Whole, &RequestHandlers::Lsth},
      {CommandCode::LONG, "LONG", Payload::Whole, &RequestHandlers::Long},
  };
  for (const RequestKind& kind : kKinds) {
    if (static_cast<std::uint8_t>(kind.code) == code) return &kind;
  }
  return nullptr;
}

// One handler per request code. Each gets the reply as it stands after a
// good checksum (ACK, the request's index, no payload) and returns it as
// the request answers.
RequestHandlers::Reply RequestHandlers::Answer(const Request& request, Reply reply, std::uint8_t* out) {
  request_ = request;
  index_ = request.index;
  out_ = out;
  const RequestKind* kind = FindKind(request.code);
  if (kind != nullptr && kind->handler != nullptr) return (this->*kind->handler)(reply);
  char line[32];
  std::snprintf(line, sizeof line, "UNKN (0x%02X) Error!\n", request.code);
  return Refuse(reply, line);
}

RequestHandlers::Reply RequestHandlers::Ping(Reply reply) {
  session_.log->Printf("PING\n");
  return reply;
}

RequestHandlers::Reply RequestHandlers::Init(Reply reply) {
  drives_.InitDrives();
  session_.log->Printf("INIT\n");
  return reply;
}

// A request this server does not carry out: its line, and a NAK.
RequestHandlers::Reply RequestHandlers::Refuse(Reply reply, const char* line) {
  session_.log->Printf("%s", line);
  reply.code = REPLY_NAK;
  return reply;
}

RequestHandlers::Reply RequestHandlers::Data(Reply reply) { return Refuse(reply, "DATA unexpected !\n"); }

RequestHandlers::Reply RequestHandlers::Rdir(Reply reply) {
  const std::uint8_t* payload = request_.payload;
  std::int32_t budget = GetLe32(payload);
  std::int32_t capped = budget < kMaxPayload ? budget : kMaxPayload;
  reply.length = listing_.ListDirectory(out_, capped, payload + 4, payload[15]);
  session_.log->Printf("RDIR %s %ld =%ld entries\n", Said(files_, drives_.WorkPath()).c_str(), static_cast<long>(budget),
              static_cast<long>(reply.length / kDirEntrySize));
  PrintListingFailure("RDIR");
  return reply;
}

RequestHandlers::Reply RequestHandlers::Cdir(Reply reply) {
  char name[kNameBufSize];
  UnpackName(request_.payload, name);
  if (!drives_.ChangeDir(name)) reply.code = REPLY_NAK;
  session_.log->Printf("CDIR %s\n", Said(files_, drives_.Slot(drives_.CurrentDrive()).currentDir).c_str());
  PrintPathTooLong("CDIR");
  return reply;
}

RequestHandlers::Reply RequestHandlers::Cdrv(Reply reply) { return Refuse(reply, "CDRV unimplemented !\n"); }

RequestHandlers::Reply RequestHandlers::Ndrv(Reply reply) { return Refuse(reply, "NDRV unimplemented !\n"); }

RequestHandlers::Reply RequestHandlers::Open(Reply reply) { return OpenOrCreate(reply, OpenFor::Reading); }

RequestHandlers::Reply RequestHandlers::Crea(Reply reply) { return OpenOrCreate(reply, OpenFor::Writing); }

RequestHandlers::Reply RequestHandlers::OpenOrCreate(Reply reply, OpenFor mode) {
  const bool create = mode != OpenFor::Reading;
  const char* mnemonic = mode == OpenFor::Writing ? "CREA" : mode == OpenFor::WritingOn ? "WOPN" : "OPEN";
  session_.MarkTime(session_.transferMark);
  session_.transferMarked = true;
  if (create) {
    session_.totalWritten = 0;
  } else {
    session_.totalRead = 0;
  }
  char name[kNameBufSize];
  UnpackName(request_.payload, name);
  int bad = mode == OpenFor::Writing ? ForbiddenInNewField(request_.payload, name) : -1;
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
  const bool given = r >= 0 && r < kFileSlotCount;
  reply.index = given ? static_cast<std::uint8_t>(r) : 0xFF;
  // The size as a DOS client counts it: unsigned, below 4 GiB (a larger
  // file was refused by the open).
  auto flen = static_cast<std::uint32_t>(create ? 0 : std::clamp<std::int64_t>(files_.FileBytesLeft(r), 0, kLargestDosFile));
  PutLe32(out_, static_cast<std::int32_t>(flen));
  reply.length = 4;
  session_.log->Printf("%s %s (%s) findex=%d flen=%lu\n", mnemonic, Said(files_, name).c_str(), Said(files_, drives_.WorkPath()).c_str(),
              static_cast<int>(static_cast<std::int8_t>(reply.index)), static_cast<unsigned long>(flen));
  PrintPathTooLong(mnemonic);
  if (bad >= 0) PrintForbiddenName(mnemonic, name, bad);
  // Why no slot was given: the reply has no room for a reason. A name not
  // found is an everyday answer (DOS looks along its PATH), told at report
  // level ALL; any other reason (a missing right, a folder, a file too
  // large to serve) at every level, since the client would otherwise take
  // the file for missing.
  bool everyLevel = opened.failure != FsFailure::NotFound && opened.failure != FsFailure::NoSlot;
  if ((session_.reportLevel || everyLevel) && bad < 0 && !drives_.PathTooLong() && !given) {
    session_.log->Printf("%s error: %s: %s\n", mnemonic, Said(files_, drives_.WorkPath()).c_str(), files_.Tree().Describe(opened));
  }
  if (given) {
    FollowFile(r, name, create ? -1 : static_cast<std::int64_t>(flen));
    session_.MarkTime(session_.slotUsed[r]);
    session_.slotsTakenTold = false;
  } else if (bad < 0 && opened.failure == FsFailure::NoSlot) {
    PrintSlotsTaken(mnemonic);
  }
  return reply;
}

void RequestHandlers::PrintSlotsTaken(const char* mnemonic) {
  if (session_.slotsTakenTold) return;
  session_.slotsTakenTold = true;
  char idle[kFileSlotCount * 24] = "";
  std::size_t used = 0;
  for (int s = 0; s < kFileSlotCount && used < sizeof idle; ++s) {
    int n = std::snprintf(idle + used, sizeof idle - used, "%s%d: %ld s", s == 0 ? "" : ", ", s,
                          static_cast<long>(session_.ElapsedMs(session_.slotUsed[s]) / 1000));
    if (n > 0) used += static_cast<std::size_t>(n);
  }
  session_.log->Printf("%s error: all %d file slots are in use (idle %s); F8 closes them all\n", mnemonic, kFileSlotCount,
              idle);
}


// The status line follows the file from its OPEN or CREA until its CLOS,
// named by its path and, where it differs, by the host's own name.
void RequestHandlers::FollowFile(std::int32_t slot, const char* name, std::int64_t size) {
  session_.followed.slot = slot;
  session_.followed.moved = 0;
  session_.followed.size = size;
  ++session_.followed.serial;
  const char* host = files_.Slot(slot).hostName;
  const char* path = files_.Slot(slot).path;
  if (host[0] != '\0' && std::strcmp(host, name) != 0) {
    if (session_.reportLevel) session_.log->Printf("= %s\n", Shown(host).c_str());
    std::snprintf(session_.followed.label, sizeof session_.followed.label, "%s (%s)", Said(files_, path).c_str(), Shown(host).c_str());
  } else {
    std::snprintf(session_.followed.label, sizeof session_.followed.label, "%s", Said(files_, path).c_str());
  }
}

// The position is unsigned: a FAT32 DOS reaches every byte below 4 GiB. A
// SEEK not done is refused, and the slot moves no data until one is done:
// a READ or WRIT must never act where the client did not ask.
RequestHandlers::Reply RequestHandlers::Seek(Reply reply) {
  auto position = static_cast<std::uint32_t>(request_.length);
  FsResult sought = files_.SeekFile(index_, position);
  std::uint32_t t = sought.Ok() ? position : 0;
  if (session_.reportLevel) session_.log->Printf("SEEK %lu (tell=%lu)\n", static_cast<unsigned long>(position), static_cast<unsigned long>(t));
  if (!files_.InUse(index_)) return RefuseClosedSlot("SEEK", reply);
  if (!sought.Ok()) {
    session_.log->Printf("SEEK error: %s: %s; slot %ld moves no data until a SEEK is done\n",
                Said(files_, files_.Slot(index_).path).c_str(), files_.Tree().Describe(sought), static_cast<long>(index_));
    reply.code = REPLY_NAK;
  }
  return reply;
}

RequestHandlers::Reply RequestHandlers::Clos(Reply reply) {
  // Timed first, so the time covers the whole transfer.
  PrintTransferTime();
  if (!files_.InUse(index_)) {
    session_.log->Printf("CLOS\n");
    return RefuseClosedSlot("CLOS", reply);
  }
  char path[kPathSize];
  std::memcpy(path, files_.Slot(index_).path, kPathSize);
  if (index_ == session_.followed.slot) session_.followed.slot = -1;
  session_.slotsTakenTold = false;
  FsResult closed = files_.CloseFileSlot(request_.payload, index_);
  session_.log->Printf("CLOS\n");
  if (!closed.Ok()) {
    // The data did not reach the file, the file lost its name while it
    // was open, or its date was refused: the close is no success.
    reply.code = REPLY_NAK;
    session_.log->Printf("CLOS error: %s: %s\n", Said(files_, path).c_str(), files_.Tree().Describe(closed));
  }
  return reply;
}

RequestHandlers::Reply RequestHandlers::Sprs(Reply reply) {
  drives_.SelectDrive(static_cast<std::uint32_t>(index_));
  if (session_.reportLevel) session_.log->Printf("SPRS %s\n", Said(files_, drives_.WorkPath()).c_str());
  return reply;
}

RequestHandlers::Reply RequestHandlers::Cprs(Reply reply) {
  char name[kNameBufSize];
  UnpackName(request_.payload, name);
  if (!drives_.ChangePath(name)) reply.code = REPLY_NAK;
  if (session_.reportLevel) session_.log->Printf("CPRS %s\n", Said(files_, drives_.WorkPath()).c_str());
  PrintPathTooLong("CPRS");
  return reply;
}

RequestHandlers::Reply RequestHandlers::Mdir(Reply reply) {
  char name[kNameBufSize];
  UnpackName(request_.payload, name);
  int bad = ForbiddenInNewField(request_.payload, name);
  FsResult made;
  if (bad >= 0) {
    RefuseNewName(name);
  } else {
    made = drives_.ComposeWorkPath(name) ? maintenance_.MakeDir(drives_.WorkPath()) : FsFailed(FsFailure::NameTooLong);
  }
  session_.log->Printf("MDIR %s (%s)\n", Said(files_, name).c_str(), Said(files_, drives_.WorkPath()).c_str());
  PrintNewNameOutcome("MDIR", name, bad, made);
  return reply;
}

RequestHandlers::Reply RequestHandlers::Rnam(Reply reply) {
  char name[kNameBufSize];
  char name2[kNameBufSize];
  UnpackName(request_.payload, name);
  UnpackName(request_.payload + kPackedNameSize, name2);
  int bad = ForbiddenInNewField(request_.payload + kPackedNameSize, name2);
  std::string host;
  std::string* wanted = session_.reportLevel ? &host : nullptr;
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
  session_.log->Printf("RNAM %s %s (%s)\n", Said(files_, name).c_str(), Said(files_, name2).c_str(), Said(files_, drives_.WorkPath()).c_str());
  PrintHostName(name, host);
  PrintNewNameOutcome("RNAM", name2, bad, renamed);
  return reply;
}

RequestHandlers::Reply RequestHandlers::Exst(Reply reply) {
  if (session_.reportLevel) session_.log->Printf("EXST %d ?\n", static_cast<int>(index_));
  if (!listing_.DriveExists(static_cast<std::uint32_t>(index_))) reply.index = 0xFF;
  return reply;
}

RequestHandlers::Reply RequestHandlers::Dele(Reply reply) {
  char name[kNameBufSize];
  UnpackName(request_.payload, name);
  std::string host;
  FsResult removed = drives_.ComposeWorkPath(name)
                         ? maintenance_.RemoveFile(drives_.WorkPath(), session_.reportLevel ? &host : nullptr)
                         : FsFailed(FsFailure::NameTooLong);
  session_.log->Printf("DELE %s (%s)\n", Said(files_, name).c_str(), Said(files_, drives_.WorkPath()).c_str());
  PrintHostName(name, host);
  PrintMaintenanceError("DELE", removed);
  return reply;
}

RequestHandlers::Reply RequestHandlers::Sdir(Reply reply) {
  char* text = reinterpret_cast<char*>(out_);
  reply.length = drives_.DriveDir(text, static_cast<std::uint32_t>(index_));
  session_.log->Printf("SDIR %s\n", Said(files_, text).c_str());
  return reply;
}

// comdrive's own requests follow. A DOS client never sends them; they are
// the host client's, and unlike DOS's they refuse what they could not do.

// One of them whose payload is shorter than it needs is refused: a frame
// the line spoilt into another code (the sum of its bytes unchanged) must
// not act on what an earlier request left in the buffer.
bool RequestHandlers::TooShort(std::int32_t need, const char* mnemonic) {
  std::int32_t length = request_.length;
  if (length >= need) return false;
  session_.log->Printf("%s error: %ld bytes of payload, %ld needed\n", mnemonic, static_cast<long>(length),
              static_cast<long>(need));
  return true;
}

// A new client closes what an earlier one left open: one that died mid-copy
// would otherwise hold its slots until the server ends (one line, one
// client). The reply's index is how many were closed.
RequestHandlers::Reply RequestHandlers::Clal(Reply reply) {
  int closed = files_.CloseAllFiles();
  session_.followed.slot = -1;
  session_.slotsTakenTold = false;
  reply.index = static_cast<std::uint8_t>(closed);
  session_.log->Printf("CLAL %d\n", closed);
  return reply;
}

// Two names in the working path: a finished file, and the existing file it
// replaces, which keeps its host name, mode and owner; where no entry has
// the second name, the file is renamed to it.
RequestHandlers::Reply RequestHandlers::Repl(Reply reply) {
  if (TooShort(2 * kPackedNameSize, "REPL")) return Refuse(reply, "");
  char name[kNameBufSize];
  char name2[kNameBufSize];
  UnpackName(request_.payload, name);
  UnpackName(request_.payload + kPackedNameSize, name2);
  std::string host;
  std::string* wanted = session_.reportLevel ? &host : nullptr;
  ComposedPath named = drives_.Composed(name2);  // before the working path moves on
  // The second name may be new: it must be one a DOS name can hold.
  int bad = ForbiddenInNewField(request_.payload + kPackedNameSize, name2);
  // Eight more bytes: the CRC-32 and size the finished file must have.
  ServedTree::FileCheck check;
  bool checked = request_.length >= 2 * kPackedNameSize + 8;
  if (checked) {
    check.crc = static_cast<std::uint32_t>(GetLe32(request_.payload + 2 * kPackedNameSize));
    check.size = static_cast<std::uint32_t>(GetLe32(request_.payload + 2 * kPackedNameSize + 4));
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
  session_.log->Printf("REPL %s %s (%s)\n", Said(files_, name).c_str(), Said(files_, name2).c_str(), Said(files_, drives_.WorkPath()).c_str());
  PrintHostName(name2, host);
  if (bad >= 0) {
    reply.code = REPLY_NAK;
    PrintForbiddenName("REPL", name2, bad);
  } else if (!replaced.Ok()) {
    reply.code = REPLY_NAK;
    // The index tells a copy that came out wrong (send it again) from a
    // refusal.
    reply.index = replaced.failure == FsFailure::Differs ? 1 : 0;
    session_.log->Printf("REPL error: %s: %s\n", Said(files_, drives_.WorkPath()).c_str(), files_.Tree().Describe(replaced));
  }
  return reply;
}

// CRC-32 of a range of a file open for reading: the offset and the length
// in the payload; the reply carries the CRC and the bytes it covers.
RequestHandlers::Reply RequestHandlers::Csum(Reply reply) {
  if (TooShort(8, "CSUM")) return Refuse(reply, "");
  const std::uint8_t* payload = request_.payload;
  auto offset = static_cast<std::uint32_t>(GetLe32(payload));
  auto length = static_cast<std::uint32_t>(GetLe32(payload + 4));
  std::uint32_t crc = 0;
  // The piece of reply buffer behind the reply's eight bytes serves for reading.
  std::int64_t covered = files_.Checksum(index_, offset, length, out_ + 8,
                                         static_cast<std::size_t>(kMaxPayload - 8), crc);
  if (session_.reportLevel) {
    session_.log->Printf("CSUM %lu %lu =%08lX\n", static_cast<unsigned long>(offset), static_cast<unsigned long>(length),
                static_cast<unsigned long>(crc));
  }
  if (covered < 0) {
    session_.log->Printf("CSUM error: slot %ld is not open for reading, or cannot be read\n", static_cast<long>(index_));
    reply.code = REPLY_NAK;
    return reply;
  }
  PutLe32(out_, static_cast<std::int32_t>(crc));
  PutLe32(out_ + 4, static_cast<std::int32_t>(covered));
  reply.length = 8;
  return reply;
}

// A listing as RDIR gives it, from a position of the folder's search on:
// the payload is RDIR's and the position; the reply is the position to go
// on from (0xFFFFFFFF: the folder is done) and the entries. Any folder is
// listed whole in requests that cost in proportion to it.
RequestHandlers::Reply RequestHandlers::Lstf(Reply reply) { return ListOwn(reply, false); }

// LSTF's listing with each entry's host name behind it (a byte of length,
// the UTF-8 name), for the host client's long names. Refused with index 1
// where LSTF is refused, so a client tells it from a server without it.
RequestHandlers::Reply RequestHandlers::Lsth(Reply reply) { return ListOwn(reply, true); }

RequestHandlers::Reply RequestHandlers::ListOwn(Reply reply, bool hostNames) {
  const char* mnemonic = hostNames ? "LSTH" : "LSTF";
  if (TooShort(20, mnemonic)) return Refuse(reply, "");
  const std::uint8_t* payload = request_.payload;
  std::int32_t budget = GetLe32(payload);
  std::int32_t capped = budget < 0 ? 0 : budget < kMaxPayload - 4 ? budget : kMaxPayload - 4;
  auto position = static_cast<std::uint32_t>(GetLe32(payload + 16));
  std::uint32_t from = position;
  std::int32_t entries = 0;
  std::int32_t n = 0;
  if (hostNames) {
    n = listing_.ListWithHostNames(out_ + 4, capped, payload + 4, payload[15], position, entries);
  } else {
    n = listing_.ListDirectory(out_ + 4, capped, payload + 4, payload[15], &position);
    entries = n / kDirEntrySize;
  }
  PutLe32(out_, static_cast<std::int32_t>(position));
  reply.length = 4 + n;
  session_.log->Printf("%s %s %lu =%ld entries\n", mnemonic, Said(files_, drives_.WorkPath()).c_str(), static_cast<unsigned long>(from),
              static_cast<long>(entries));
  PrintListingFailure(mnemonic);
  // A DOS client's RDIR lists a folder it cannot read as empty; the host
  // client's own listing is refused instead, so it can say so: a folder
  // the server may not read, or a drive served empty.
  const char* work = drives_.WorkPath();
  bool bareDrive = work[0] != '\0' && work[1] == ':' && work[2] == '\0';
  int slot = static_cast<int>(drives_.CurrentDrive());
  const char* emptyRoot = bareDrive && !files_.Tree().RootFound(slot) ? files_.Tree().RootProblem(slot) : nullptr;
  if (emptyRoot != nullptr) session_.log->Printf("%s error: %s is served empty: %s\n", mnemonic, Said(files_, work).c_str(), emptyRoot);
  if (emptyRoot != nullptr || !files_.Tree().SearchFailure().Ok()) {
    reply.code = REPLY_NAK;
    if (hostNames) reply.index = 1;
  }
  return reply;
}

// An existing file opened for writing as it is, answered as CREA answers:
// a host client's copy whose slot a resync closed goes on where it stood.
RequestHandlers::Reply RequestHandlers::Wopn(Reply reply) {
  if (TooShort(kPackedNameSize, "WOPN")) return Refuse(reply, "");
  return OpenOrCreate(reply, OpenFor::WritingOn);
}

// A piece of a file written where the slot stands, as WRIT writes it, but
// only once all of it is in and its CRC-32 holds: bytes a line spoilt, or a
// new client's bytes that ended a killed client's frame, never reach the
// file. Index 1 in a NAK: the data was unlike its CRC-32, nothing written.
RequestHandlers::Reply RequestHandlers::Wrtc(Reply reply) {
  if (TooShort(4, "WRTC")) return Refuse(reply, "");
  if (index_ >= 0 && index_ < kFileSlotCount) session_.MarkTime(session_.slotUsed[index_]);  // a use of the slot
  std::int32_t n = request_.length - 4;
  const std::uint8_t* data = request_.payload + 4;
  session_.totalWritten += static_cast<std::uint32_t>(n);
  if (session_.reportLevel) session_.log->Printf("WRTC %ld %lu\n", static_cast<long>(n), static_cast<unsigned long>(session_.totalWritten));
  reply.code = REPLY_NAK;
  if (static_cast<std::uint32_t>(GetLe32(request_.payload)) != Crc32(data, static_cast<std::size_t>(n))) {
    if (session_.reportLevel) session_.log->Printf("WRTC error: %ld bytes unlike their CRC-32; nothing written\n", static_cast<long>(n));
    reply.index = 1;
    return reply;
  }
  if (!files_.InUse(index_) || !files_.HasPosition(index_)) {
    session_.log->Printf("WRTC error: slot %ld is not open, or has no position since a SEEK failed\n", static_cast<long>(index_));
    return reply;
  }
  if (std::int64_t at = files_.Position(index_); at < 0 || at + n > kLargestDosFile) {
    session_.log->Printf("WRTC error: %s: %ld bytes would take the file past 4 GiB - 1 bytes; nothing written\n",
                Said(files_, files_.Slot(index_).path).c_str(), static_cast<long>(n));
    return reply;
  }
  std::int32_t written = 0;
  FsResult wrote = n == 0 ? FsResult{} : files_.WriteFileChunk(index_, n, data, written);
  if (index_ == session_.followed.slot) session_.followed.moved += written;
  if (!wrote.Ok()) {
    session_.log->Printf("WRTC error: %s: %s\n", Said(files_, files_.Slot(index_).path).c_str(), files_.Tree().Describe(wrote));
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
RequestHandlers::Reply RequestHandlers::Long(Reply reply) {
  bool folder = index_ == 1;
  std::int32_t head = folder ? 0 : kPackedNameSize + 8;
  if (TooShort(head + 1, "LONG")) return Refuse(reply, "");
  std::int32_t length = request_.length;
  std::string hostName(reinterpret_cast<const char*>(request_.payload + head), static_cast<std::size_t>(length - head));
  const char* work = drives_.WorkPath();
  FsResult done;
  if (const char* why = files_.Tree().HostNameProblem(hostName)) {
    session_.log->Printf("LONG error: %s: %s: %s\n", Said(files_, work).c_str(), Shown(hostName.c_str()).c_str(), why);
    reply.code = REPLY_NAK;
    return reply;
  }
  if (folder) {
    done = drives_.PathTooLong() ? FsFailed(FsFailure::NameTooLong) : maintenance_.MakeDirByHostName(work, hostName);
    session_.log->Printf("LONG MDIR %s (%s)\n", Shown(hostName.c_str()).c_str(), Said(files_, work).c_str());
  } else {
    char name[kNameBufSize];
    UnpackName(request_.payload, name);
    ServedTree::FileCheck check;
    check.crc = static_cast<std::uint32_t>(GetLe32(request_.payload + kPackedNameSize));
    check.size = static_cast<std::uint32_t>(GetLe32(request_.payload + kPackedNameSize + 4));
    ComposedPath composed = drives_.Composed(name);
    const char* from = composed.text;
    bool fits = composed.fits;
    // Checked by the CRC kept while the file was written, else read back.
    bool vouched = fits && files_.WrittenAs(from, check.crc, check.size);
    done = fits ? maintenance_.ReplaceByHostName(from, work, hostName, vouched ? nullptr : &check)
                : FsFailed(FsFailure::NameTooLong);
    session_.log->Printf("LONG %s %s (%s)\n", Said(files_, name).c_str(), Shown(hostName.c_str()).c_str(), Said(files_, work).c_str());
  }
  if (!done.Ok()) {
    reply.code = REPLY_NAK;
    reply.index = done.failure == FsFailure::Differs ? 1 : 0;
    session_.log->Printf("LONG error: %s: %s: %s\n", Said(files_, work).c_str(), Shown(hostName.c_str()).c_str(), files_.Tree().Describe(done));
  }
  return reply;
}

// An empty folder removed, for the host client's rmdir. Unlike MDIR and
// DELE, whose clients take an acknowledgement whatever happened, a folder
// not removed is refused, and the log says why at every level.
RequestHandlers::Reply RequestHandlers::Rmdr(Reply reply) {
  if (TooShort(kPackedNameSize, "RMDR")) return Refuse(reply, "");
  char name[kNameBufSize];
  UnpackName(request_.payload, name);
  FsResult removed =
      drives_.ComposeWorkPath(name) ? maintenance_.RemoveDir(drives_.WorkPath()) : FsFailed(FsFailure::NameTooLong);
  session_.log->Printf("RMDR %s (%s)\n", Said(files_, name).c_str(), Said(files_, drives_.WorkPath()).c_str());
  if (!removed.Ok()) {
    session_.log->Printf("RMDR error: %s: %s\n", Said(files_, drives_.WorkPath()).c_str(), files_.Tree().Describe(removed));
    reply.code = REPLY_NAK;
  }
  return reply;
}

// What the server is and serves, for the host client's info: lines of
// text, "key: value", the drives one a line with whether each lends
// anything. Nothing a DOS client sees changes.
RequestHandlers::Reply RequestHandlers::Info(Reply reply) {
  char* out = reinterpret_cast<char*>(out_);
  const std::size_t room = kMaxPayload;
  std::size_t used = 0;
  auto add = [&](const char* format, auto... values) {
    int n = std::snprintf(out + used, room - used, format, values...);
    if (n > 0) used = std::min(room - 1, used + static_cast<std::size_t>(n));
  };
  add("server: comdrive %s\n", COMDRIVE_VERSION);
  add("code page: %d\n", files_.Tree().Page().Number());
  const char* line = channels_.DeviceName(session_.channel);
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
  if (session_.reportLevel) session_.log->Printf("INFO\n");
  return reply;
}

// An entry of the working path moved, for the host client's mv: the
// first packed name is the entry, the second its new name, and the packed
// names after them the folders from the drive's root to where it goes.
// Never over an existing entry; one not moved is refused, the log saying
// why at every level.
RequestHandlers::Reply RequestHandlers::Move(Reply reply) {
  if (TooShort(2 * kPackedNameSize, "MOVE")) return Refuse(reply, "");
  std::int32_t length = request_.length;
  const std::uint8_t* payload = request_.payload;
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
  session_.log->Printf("MOVE %s (%s) %s\n", Said(files_, name).c_str(), Said(files_, from).c_str(), Said(files_, to).c_str());
  if (bad >= 0) {
    PrintForbiddenName("MOVE", name2, bad);
  } else if (!moved.Ok()) {
    session_.log->Printf("MOVE error: %s: %s\n", Said(files_, to).c_str(), files_.Tree().Describe(moved));
  }
  if (!moved.Ok()) reply.code = REPLY_NAK;
  return reply;
}

}  // namespace comdrive
