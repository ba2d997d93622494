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

struct FileSlot {
  std::FILE* stream = nullptr;  // none: the slot is free
  char path[kPathSize] = "";    // the path the file was opened under
  FsResult writeFailure;        // the first write that failed, if any
  bool forWrite = false;        // made by CREA: its close vouches for the data
};

class FileTable {
 public:
  FileTable(DriveTable& drives, ServedTree& tree) : drives_(drives), tree_(tree) {}
  ~FileTable() { CloseAllFiles(); }
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  std::int32_t OpenForRead(const char* name);
  std::int32_t CreateForWrite(const char* name);
  // An existing file opened for writing as it is, at its start: a copy cut
  // off by a resync is taken up again where it stopped.
  std::int32_t OpenToWriteOn(const char* name);
  std::uint16_t CloseFileSlot(const std::uint8_t* stamp, std::int32_t slot);
  // Every open file closed; how many there were.
  int CloseAllFiles();
  // CRC-32 of up to `length` bytes from `offset` of an open file, read
  // through `scratch`; the file's position is left where it was. The bytes
  // covered (fewer at the file's end), or -1 when the slot is not open or
  // cannot be read (a file made by CREA is open for writing only).
  std::int64_t Checksum(std::int32_t slot, std::int64_t offset, std::int64_t length, std::uint8_t* scratch,
                        std::size_t scratchSize, std::uint32_t& crc);
  std::int32_t SeekFile(std::int32_t slot, std::int32_t position);
  std::int32_t ReadFileChunk(std::int32_t slot, std::int32_t n, std::uint8_t* buffer);
  std::int32_t WriteFileChunk(std::int32_t slot, std::int32_t n, const std::uint8_t* buffer);
  std::int32_t FileBytesLeft(std::int32_t slot);
  std::int32_t LineLength(std::int32_t slot);
  // Steps over the line end after an RDLN reply; does nothing unless
  // lineMode is set, and clears it.
  void SkipLineEnd(std::int32_t slot, std::uint16_t& lineMode);

  const FileSlot& Slot(int slot) const { return slots_[slot]; }
  ServedTree& Tree() const { return tree_; }
  bool InUse(std::int32_t slot) const { return Stream(slot) != nullptr; }
  // Why the last OpenForRead or CreateForWrite gave no slot (NoSlot: all
  // ten are in use); Ok after a success.
  FsResult openResult;
  // Why the last CloseFileSlot failed: the data did not reach the file, a
  // written file had lost its name (Gone), or its date stamp was refused.
  FsResult closeResult;

 private:
  std::FILE* Stream(std::int32_t slot) const;
  std::int32_t Open(const char* name, OpenFor mode);
  bool StepOver(std::FILE* f, int byte);

  DriveTable& drives_;
  ServedTree& tree_;
  FileSlot slots_[kFileSlotCount];
};

}  // namespace comdrive
