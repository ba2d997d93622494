// The ten open-file slots the client addresses by number.
#pragma once

#include <cstdint>
#include <cstdio>

#include "drives/drive_table.h"
#include "files/served/served_tree.h"
#include "wire/frame.h"

namespace comdrive {

constexpr int kFileSlotCount = 10;
// The largest piece of file data moved in one call.
constexpr std::int32_t kMaxChunk = kMaxPayload;
// Sizes and positions on the wire are unsigned 32-bit numbers, as a FAT32
// DOS counts them: a file holds at most this many bytes.
constexpr std::int64_t kLargestDosFile = 0xFFFFFFFF;

struct FileSlot {
  std::FILE* stream = nullptr;  // none: the slot is free
  char path[kPathSize] = "";    // the path the file was opened under
  char hostName[256] = "";      // the file's own name on the host
  bool forWrite = false;        // made by CREA: its close vouches for the data
  // A SEEK that was not done leaves the position unknown to the client:
  // nothing is read or written there until a SEEK succeeds.
  bool positionLost = false;
  // The CRC-32 of the file's bytes [0, crcEnd) as this slot read or wrote
  // them, in order from the start; crcKnown is false once it went
  // elsewhere (a piece ahead, a piece written again), and a check then
  // reads the file.
  std::uint32_t crc = 0;
  std::int64_t crcEnd = 0;
  bool crcKnown = false;
};

class FileTable {
 public:
  explicit FileTable(ServedTree& tree) : tree_(tree) {}
  ~FileTable() { CloseAllFiles(); }
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Each opens the file a server path names ("C:\GAMES\SAVE.DAT") into a
  // free slot, given in `slot` (-1 when none was given). A failure says
  // why: NoSlot when all ten are in use, TooLarge for an existing file of
  // 4 GiB or more, which no DOS client could read or write whole.
  FsResult OpenForRead(const char* path, std::int32_t& slot);
  FsResult CreateForWrite(const char* path, std::int32_t& slot);
  // An existing file opened for writing as it is, at its start: a copy cut
  // off by a resync is taken up again where it stopped.
  FsResult OpenToWriteOn(const char* path, std::int32_t& slot);
  // Fails when the data did not reach the file, a written file had lost
  // its name (Gone), its date stamp was refused, or the slot is not open
  // (NotFound). The slot is free afterwards either way.
  FsResult CloseFileSlot(const std::uint8_t* stamp, std::int32_t slot);
  // Every open file closed; how many there were.
  int CloseAllFiles();
  // Whether the file last closed from a written slot was `path`, written
  // in order from its start to its end, and had this CRC-32 and size: a
  // check of it then needs no second read.
  bool WrittenAs(const char* path, std::uint32_t crc, std::uint64_t size) const;
  // CRC-32 of up to `length` bytes from `offset` of an open file, read
  // through `scratch`; the file's position is left where it was. The bytes
  // covered (fewer at the file's end), or -1 when the slot is not open or
  // cannot be read (a file made by CREA is open for writing only).
  std::int64_t Checksum(std::int32_t slot, std::int64_t offset, std::int64_t length, std::uint8_t* scratch,
                        std::size_t scratchSize, std::uint32_t& crc);
  // Moves to `position`; a failure (or a slot not open) says why, and the
  // slot's position counts as lost until a SEEK succeeds.
  FsResult SeekFile(std::int32_t slot, std::uint32_t position);
  // Whether data may move at the slot's position: open, and no SEEK failed
  // since its last good one.
  bool HasPosition(std::int32_t slot) const { return InUse(slot) && !slots_[slot].positionLost; }
  // The slot's position; -1 when it is not open or cannot tell.
  std::int64_t Position(std::int32_t slot);
  std::int32_t ReadFileChunk(std::int32_t slot, std::int32_t n, std::uint8_t* buffer);
  // Writes n bytes and hands them to the system at once; `written` is how
  // many it took. A failure (a full disk, a vanished folder) says why.
  FsResult WriteFileChunk(std::int32_t slot, std::int32_t n, const std::uint8_t* buffer, std::int32_t& written);
  // Bytes from the position to the end: negative past the end, 0 for a
  // slot not open.
  std::int64_t FileBytesLeft(std::int32_t slot);
  std::int32_t LineLength(std::int32_t slot);
  // Steps over the line end after an RDLN reply; does nothing unless
  // lineMode is set, and clears it.
  void SkipLineEnd(std::int32_t slot, bool& lineMode);

  const FileSlot& Slot(int slot) const { return slots_[slot]; }
  ServedTree& Tree() const { return tree_; }
  bool InUse(std::int32_t slot) const { return Stream(slot) != nullptr; }

 private:
  std::FILE* Stream(std::int32_t slot) const;
  FsResult Open(const char* path, OpenFor mode, std::int32_t& slot);
  bool StepOver(std::FILE* f, int byte);
  // Adds `n` bytes moved at the slot's position `at` to its running CRC.
  void Follow(FileSlot& s, std::int64_t at, const std::uint8_t* bytes, std::int64_t n, bool written);

  // The last written slot closed: its path and running CRC.
  FileSlot lastWritten_;

  ServedTree& tree_;
  FileSlot slots_[kFileSlotCount];
};

}  // namespace comdrive
