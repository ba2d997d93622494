// What each request does, what it answers and what it logs.
#include <cstdio>
#include <cstring>

#include "drives/names.h"
#include "protocol/log_text.h"
#include "protocol/wire/frame.h"
#include "protocol/link.h"

namespace comdrive {

void Link::PrintTransferTime() {
  // Before any OPEN or CREA there is no transfer to time.
  std::int32_t ms = transferMarked_ ? ElapsedMs(transferMark) : 0;
  log->Printf("TIME %ld.%03ld sec\n", static_cast<long>(ms / 1000), static_cast<long>(ms % 1000));
}

// MDIR, RNAM and DELE are acknowledged whatever happened, as clients
// expect; why one failed is still told at report level ALL.
void Link::PrintMaintenanceError(const char* mnemonic) {
  if (reportLevel && !maintenance_.last.Ok()) {
    log->Printf("%s error: %s\n", mnemonic, files_.Tree().Describe(maintenance_.last));
  }
}

// A request for a file slot that is not open (never opened, a failed open's
// 255, or closed by a resync or a lost line) is refused: acknowledging it
// would tell the client its data is somewhere.
void Link::RefuseClosedSlot(const char* mnemonic) {
  WBuff[0] = REPLY_NAK;
  if (reportLevel) log->Printf("%s error: slot %ld is not open\n", mnemonic, static_cast<long>(findex));
}

// A new name no DOS program could reach is refused. The path is composed
// as the request would have composed it, so the log shows where.
std::int32_t Link::RefuseNewName(const char* name) {
  if (!drives_.PathTooLong) AppendPath(drives_.WorkPath, name);
  return -1;
}

// After MDIR or RNAM: why the new name was refused, or why the request failed.
void Link::PrintNewNameOutcome(const char* mnemonic, const char* newName, char bad) {
  if (bad != 0) {
    PrintForbiddenName(mnemonic, newName, bad);
  } else {
    PrintMaintenanceError(mnemonic);
  }
}

void Link::PrintForbiddenName(const char* mnemonic, const char* name, char bad) {
  if (!reportLevel) return;
  char c[2] = {bad, '\0'};
  log->Printf("%s error: %s: a DOS name cannot hold '%s'\n", mnemonic, Shown(name).c_str(), Shown(c).c_str());
}

// At report level ALL: the host's own name of the entry `name` names in the
// working path, where it differs from the name the client gave (an alias,
// another case). Looked up before the request changes the entry.
bool Link::HostNameBefore(const char* name, char* host, std::size_t size) {
  if (!reportLevel || drives_.PathTooLong) return false;
  char path[kPathSize];
  std::memcpy(path, drives_.WorkPath, kPathSize);
  return AppendPath(path, name) && files_.Tree().HostName(path, host, size) && std::strcmp(host, name) != 0;
}

// Said at report level ALL while the working path is past its size.
void Link::PrintPathTooLong(const char* mnemonic) {
  if (reportLevel && drives_.PathTooLong) {
    log->Printf("%s error: the path would pass %ld characters; refused until the next SPRS\n", mnemonic,
                static_cast<long>(kPathSize - 1));
  }
}

void Link::InterpretRequest(std::uint8_t code) {
  const std::uint8_t* payload = RBuff + kHeaderSize;
  std::uint8_t* reply = WBuff + kHeaderSize;
  char name[kNameBufSize];
  char name2[kNameBufSize];
  const std::int32_t length = GetLe32(RBuff + 4);

  switch (code) {
    case static_cast<std::uint8_t>(CommandCode::PING):
      log->Printf("PING\n");
      break;
    case static_cast<std::uint8_t>(CommandCode::INIT):
      drives_.InitDrives();
      log->Printf("INIT\n");
      break;
    case static_cast<std::uint8_t>(CommandCode::DATA):
      log->Printf("DATA unexpected !\n");
      WBuff[0] = REPLY_NAK;
      break;
    case static_cast<std::uint8_t>(CommandCode::RDIR): {
      std::int32_t budget = GetLe32(payload);
      WBuff[0] = REPLY_ACK;
      std::int32_t capped = budget < BUFF_SIZEOF ? budget : BUFF_SIZEOF;
      std::int32_t n = listing_.ListDirectory(reply, capped, payload + 4, payload[15]);
      SetReplyLength(n);
      count = kHeaderSize + n;
      log->Printf("RDIR %s %ld =%ld entries\n", Shown(drives_.WorkPath).c_str(), static_cast<long>(budget),
                  static_cast<long>(n / kDirEntrySize));
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::CDIR):
      UnpackName(payload, name);
      if (!drives_.ChangeDir(name)) WBuff[0] = REPLY_NAK;
      log->Printf("CDIR %s\n", Shown(drives_.slots[drives_.CurrentDrive].currentDir).c_str());
      PrintPathTooLong("CDIR");
      break;
    case static_cast<std::uint8_t>(CommandCode::CDRV):
      log->Printf("CDRV unimplemented !\n");
      WBuff[0] = REPLY_NAK;
      break;
    case static_cast<std::uint8_t>(CommandCode::NDRV):
      log->Printf("NDRV unimplemented !\n");
      WBuff[0] = REPLY_NAK;
      break;
    case static_cast<std::uint8_t>(CommandCode::OPEN):
    case static_cast<std::uint8_t>(CommandCode::CREA): {
      bool create = code == static_cast<std::uint8_t>(CommandCode::CREA);
      MarkTime(transferMark);
      transferMarked_ = true;
      if (create) {
        totalWritten = 0;
      } else {
        totalRead = 0;
      }
      UnpackName(payload, name);
      char bad = create ? ForbiddenInNewName(name) : 0;
      std::int32_t r = bad != 0 ? RefuseNewName(name) : create ? files_.CreateForWrite(name) : files_.OpenForRead(name);
      findex = r;
      WBuff[2] = (r >= 0 && r < kFileSlotCount) ? static_cast<std::uint8_t>(r) : 0xFF;
      std::int32_t flen = create ? 0 : files_.FileBytesLeft(r);
      PutLe32(reply, flen);
      SetReplyLength(4);
      count = kHeaderSize + 4;
      log->Printf(create ? "CREA %s (%s) findex=%d flen=%ld\n" : "OPEN %s (%s) findex=%d flen=%ld\n",
                  Shown(name).c_str(), Shown(drives_.WorkPath).c_str(),
                  static_cast<int>(static_cast<std::int8_t>(WBuff[2])), static_cast<long>(flen));
      PrintPathTooLong(create ? "CREA" : "OPEN");
      if (bad != 0) PrintForbiddenName("CREA", name, bad);
      // Why no slot was given, at report level ALL: the reply has no room
      // for a reason.
      if (reportLevel && bad == 0 && !drives_.PathTooLong && (r < 0 || r >= kFileSlotCount)) {
        log->Printf("%s error: %s: %s\n", create ? "CREA" : "OPEN", Shown(drives_.WorkPath).c_str(),
                    files_.Tree().Describe(files_.openResult));
      }
      if (r >= 0 && r < kFileSlotCount) {
        // The status line follows this file until its CLOS, named by its
        // path and, where it differs, by the host's own name.
        fileSlot_ = r;
        fileMoved_ = 0;
        fileSize_ = create ? -1 : flen;
        ++fileSerial_;
        char host[256];
        const char* path = files_.Slot(r).path;
        if (files_.Tree().HostName(path, host, sizeof host) && std::strcmp(host, name) != 0) {
          if (reportLevel) log->Printf("= %s\n", Shown(host).c_str());
          std::snprintf(fileLabel_, sizeof fileLabel_, "%s (%s)", Shown(path).c_str(), Shown(host).c_str());
        } else {
          std::snprintf(fileLabel_, sizeof fileLabel_, "%s", Shown(path).c_str());
        }
      }
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::SEEK): {
      std::int32_t t = files_.SeekFile(findex, length);
      if (reportLevel) log->Printf("SEEK %ld (tell=%ld)\n", static_cast<long>(length), static_cast<long>(t));
      if (!files_.InUse(findex)) RefuseClosedSlot("SEEK");
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::CLOS): {
      // Timed first, so the time covers the whole transfer.
      PrintTransferTime();
      if (!files_.InUse(findex)) {
        log->Printf("CLOS\n");
        RefuseClosedSlot("CLOS");
        break;
      }
      char path[kPathSize];
      std::memcpy(path, files_.Slot(findex).path, kPathSize);
      if (findex == fileSlot_) fileSlot_ = -1;
      bool closed = files_.CloseFileSlot(payload, findex) != 0;
      log->Printf("CLOS\n");
      if (!closed) {
        // The data did not reach the file, the file lost its name while it
        // was open, or its date was refused: the close is no success.
        WBuff[0] = REPLY_NAK;
        log->Printf("CLOS error: %s: %s\n", Shown(path).c_str(), files_.Tree().Describe(files_.closeResult));
      }
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::SPRS):
      drives_.SelectDrive(static_cast<std::uint32_t>(findex));
      if (reportLevel) log->Printf("SPRS %s\n", Shown(drives_.WorkPath).c_str());
      break;
    case static_cast<std::uint8_t>(CommandCode::CPRS):
      UnpackName(payload, name);
      if (!drives_.ChangePath(name)) WBuff[0] = REPLY_NAK;
      if (reportLevel) log->Printf("CPRS %s\n", Shown(drives_.WorkPath).c_str());
      PrintPathTooLong("CPRS");
      break;
    case static_cast<std::uint8_t>(CommandCode::MDIR): {
      UnpackName(payload, name);
      char bad = ForbiddenInNewName(name);
      if (bad != 0) {
        RefuseNewName(name);
      } else {
        maintenance_.MakeDir(name);
      }
      log->Printf("MDIR %s (%s)\n", Shown(name).c_str(), Shown(drives_.WorkPath).c_str());
      PrintNewNameOutcome("MDIR", name, bad);
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::RNAM): {
      UnpackName(payload, name);
      UnpackName(payload + kPackedNameSize, name2);
      char bad = ForbiddenInNewName(name2);
      char host[256];
      bool differs = HostNameBefore(name, host, sizeof host);
      if (bad != 0) {
        RefuseNewName(name2);
      } else {
        maintenance_.RenameFile(name, name2);
      }
      log->Printf("RNAM %s %s (%s)\n", Shown(name).c_str(), Shown(name2).c_str(), Shown(drives_.WorkPath).c_str());
      if (differs) log->Printf("= %s\n", Shown(host).c_str());
      PrintNewNameOutcome("RNAM", name2, bad);
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::EXST):
      if (reportLevel) log->Printf("EXST %d ?\n", static_cast<int>(findex));
      if (!listing_.DriveExists(static_cast<std::uint32_t>(findex))) WBuff[2] = 0xFF;
      break;
    case static_cast<std::uint8_t>(CommandCode::DELE): {
      UnpackName(payload, name);
      char host[256];
      bool differs = HostNameBefore(name, host, sizeof host);
      maintenance_.RemoveFile(name);
      log->Printf("DELE %s (%s)\n", Shown(name).c_str(), Shown(drives_.WorkPath).c_str());
      if (differs) log->Printf("= %s\n", Shown(host).c_str());
      PrintMaintenanceError("DELE");
      break;
    }
    case static_cast<std::uint8_t>(CommandCode::SDIR): {
      WBuff[0] = REPLY_ACK;
      std::int32_t n = drives_.DriveDir(reinterpret_cast<char*>(reply), static_cast<std::uint32_t>(findex));
      SetReplyLength(n);
      count = kHeaderSize + n;
      log->Printf("SDIR %s\n", Shown(reinterpret_cast<const char*>(reply)).c_str());
      break;
    }
    default:
      log->Printf("UNKN (0x%02X) Error!\n", code);
      WBuff[0] = REPLY_NAK;
      break;
  }
}

}  // namespace comdrive
