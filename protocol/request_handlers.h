// The request handlers: what each whole request does, answers and logs.
// The link engine hands each one a view of the request and the room for
// its reply; the table of request kinds says which handler answers a code,
// and what the engine takes after its header.
#pragma once

#include <cstdint>
#include <string>

#include "drives/drive_table.h"
#include "files/dir_listing.h"
#include "files/file_maintenance.h"
#include "files/file_table.h"
#include "protocol/link_session.h"
#include "serial/channel_table.h"
#include "wire/frame.h"

namespace comdrive {

class RequestHandlers {
 public:
  RequestHandlers(LinkSession& session, ChannelTable& channels, DriveTable& drives, FileTable& files,
                  DirListing& listing, FileMaintenance& maintenance)
      : session_(session), channels_(channels), drives_(drives), files_(files), listing_(listing),
        maintenance_(maintenance) {}
  RequestHandlers(const RequestHandlers&) = delete;
  RequestHandlers& operator=(const RequestHandlers&) = delete;

  // A whole request whose checksum held.
  struct Request {
    std::uint8_t code;
    std::int32_t index;     // the header's index byte: a slot, a drive...
    std::int32_t length;    // the header's length field
    const std::uint8_t* payload;
  };
  // What a handler answers: the reply's code, index and payload length.
  struct Reply {
    std::uint8_t code;
    std::uint8_t index;
    std::int32_t length;
  };
  // Answers `request`: `reply` is the reply as it stands (ACK, the
  // request's index, no payload); the payload goes to `out`, which has room
  // for kMaxPayload bytes. A code no handler answers is refused and logged.
  Reply Answer(const Request& request, Reply reply, std::uint8_t* out);

  // What comes behind a request's header, and so what the engine does once
  // the header is in.
  enum class Payload {
    Whole,     // up to the buffer's size, taken whole, then handled
    Position,  // none: the length field is a file position (SEEK)
    FileOut,   // none: the reply streams file data (READ)
    LineOut,   // none: the reply streams a line of a text file (RDLN)
    FileIn,    // file data, streamed into the file (WRIT)
  };
  using Handler = Reply (RequestHandlers::*)(Reply reply);
  // Every request the server knows, in one table: its code, its name, its
  // payload, and the handler that answers it once it is whole (none for
  // those whose data the engine streams).
  struct RequestKind {
    CommandCode code;
    const char* name;
    Payload payload;
    Handler handler;
  };
  // The kind of a request code; nullptr for a code that is none.
  static const RequestKind* FindKind(std::uint8_t code);

 private:
  void PrintTransferTime();
  void PrintMaintenanceError(const char* mnemonic, const FsResult& outcome);
  static bool MissingRight(const FsResult& outcome);
  void PrintListingFailure(const char* mnemonic);
  Reply RefuseClosedSlot(const char* mnemonic, Reply reply);
  void FollowFile(std::int32_t slot, const char* name, std::int64_t size);
  // Every slot taken: told once at any report level, until a slot frees,
  // with how long each has been idle.
  void PrintSlotsTaken(const char* mnemonic);

  Reply Refuse(Reply reply, const char* line);
  Reply Ping(Reply reply);
  Reply Init(Reply reply);
  Reply Data(Reply reply);
  Reply Rdir(Reply reply);
  Reply Cdir(Reply reply);
  Reply Cdrv(Reply reply);
  Reply Ndrv(Reply reply);
  Reply Open(Reply reply);
  Reply Crea(Reply reply);
  Reply OpenOrCreate(Reply reply, OpenFor mode);
  Reply Seek(Reply reply);
  Reply Clos(Reply reply);
  Reply Sprs(Reply reply);
  Reply Cprs(Reply reply);
  Reply Mdir(Reply reply);
  Reply Rnam(Reply reply);
  Reply Exst(Reply reply);
  Reply Dele(Reply reply);
  Reply Sdir(Reply reply);
  // comdrive's own requests, for its host client.
  Reply Clal(Reply reply);
  Reply Repl(Reply reply);
  Reply Csum(Reply reply);
  Reply Lstf(Reply reply);
  Reply Wopn(Reply reply);
  Reply Rmdr(Reply reply);
  Reply Info(Reply reply);
  Reply Move(Reply reply);
  Reply Wrtc(Reply reply);
  Reply Lsth(Reply reply);
  Reply Long(Reply reply);
  Reply ListOwn(Reply reply, bool hostNames);
  bool TooShort(std::int32_t need, const char* mnemonic);
  void PrintPathTooLong(const char* mnemonic);
  std::int32_t RefuseNewName(const char* name);
  bool ComposeTwoPaths(const char* name, const char* name2, char* first);
  void PrintForbiddenName(const char* mnemonic, const char* name, int bad);
  void PrintNewNameOutcome(const char* mnemonic, const char* newName, int bad, const FsResult& outcome);
  void LookUpHostName(const ComposedPath& path, std::string* host);
  void PrintHostName(const char* name, const std::string& host);

  LinkSession& session_;
  ChannelTable& channels_;
  DriveTable& drives_;
  FileTable& files_;
  DirListing& listing_;
  FileMaintenance& maintenance_;
  // The request being answered, and where its reply's payload goes.
  Request request_{};
  std::int32_t index_ = 0;
  std::uint8_t* out_ = nullptr;
};

}  // namespace comdrive
