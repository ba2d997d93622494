#include "files/file_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wire/crc32.h"
#include "wire/dir_entry.h"

namespace comdrive {

std::FILE* FileTable::Stream(std::int32_t slot) const {
  // Slot numbers are unsigned on the wire: anything outside 0..9 names none.
  if (slot < 0 || slot >= kFileSlotCount) return nullptr;
  return slots_[slot].stream;
}

FsResult FileTable::Open(const char* path, OpenFor mode, std::int32_t& slot) {
  const bool forWrite = mode != OpenFor::Reading;
  slot = -1;
  if (std::strlen(path) >= kPathSize) return FsFailed(FsFailure::NameTooLong);
  int free = 0;
  while (free < kFileSlotCount && slots_[free].stream != nullptr) ++free;
  if (free == kFileSlotCount) return FsFailed(FsFailure::NoSlot);
  std::FILE* f = nullptr;
  std::string hostName;
  FsResult opened = tree_.OpenFile(path, mode, f, &hostName);
  if (!opened.Ok()) return opened;
  // A file a DOS client cannot count is refused, never served as the
  // shorter file its low 32 bits would make of it.
  std::int64_t length = 0;
  FilePrimitives& io = tree_.Primitives();
  if (mode != OpenFor::Writing) {
    FsResult sized = io.Length(f, length);
    if (sized.Ok() && length > kLargestDosFile) sized = FsFailed(FsFailure::TooLarge);
    if (!sized.Ok()) {
      io.CloseData(f);
      return sized;
    }
  }
  slots_[free].stream = f;
  slots_[free].forWrite = forWrite;
  slots_[free].positionLost = false;
  // A file opened to be written on holds what it held: its CRC is known
  // only where it is read or written from its start.
  slots_[free].crc = 0;
  slots_[free].crcEnd = 0;
  slots_[free].crcKnown = true;
  std::strcpy(slots_[free].path, path);
  std::snprintf(slots_[free].hostName, sizeof slots_[free].hostName, "%s", hostName.c_str());
  slot = free;
  return opened;
}

FsResult FileTable::OpenForRead(const char* path, std::int32_t& slot) { return Open(path, OpenFor::Reading, slot); }

FsResult FileTable::CreateForWrite(const char* path, std::int32_t& slot) { return Open(path, OpenFor::Writing, slot); }

FsResult FileTable::OpenToWriteOn(const char* path, std::int32_t& slot) {
  return Open(path, OpenFor::WritingOn, slot);
}

FsResult FileTable::CloseFileSlot(const std::uint8_t* stamp, std::int32_t slot) {
  std::FILE* f = Stream(slot);
  if (f == nullptr) return FsFailed(FsFailure::NotFound);
  slots_[slot].stream = nullptr;
  // Written data must be in a file that still has its name: one removed,
  // renamed away, or whose folder was deleted while it was open, holds the
  // data nowhere the client can find it.
  FilePrimitives& io = tree_.Primitives();
  FsResult flushed = io.FlushData(f);
  FsResult named = slots_[slot].forWrite ? tree_.StillNamed(f, slots_[slot].path) : FsResult{};
  if (slots_[slot].forWrite) {
    // Its running CRC vouches for the whole file only where it covers it.
    std::int64_t length = -1;
    lastWritten_ = slots_[slot];
    lastWritten_.stream = nullptr;
    lastWritten_.crcKnown = lastWritten_.crcKnown && flushed.Ok() && named.Ok() && io.Length(f, length).Ok() &&
                            length == lastWritten_.crcEnd;
  }
  // The stamp is two little-endian words, the more significant first: a FAT
  // date over a FAT time. All bits set means none. It is set through the
  // open file, once its data is written, so it lands on the file the client
  // wrote whatever its path names now. A stamp the host refuses fails the
  // close: the client asked for that date. A value that is no date at all
  // is left alone, as before stamps were applied: clients whose stamps mean
  // something else still get their close.
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  FsResult stamped;
  if (flushed.Ok() && named.Ok() && stamp != nullptr && DecodeStamp(stamp, date, time)) {
    // A date is a change too: refused on a drive lent for reading only.
    stamped = tree_.MayChange(slots_[slot].path);
    if (stamped.Ok()) stamped = tree_.SetFileStamp(f, date, time);
  }
  FsResult closed = io.CloseData(f);
  // Data still buffered did not reach the file: the close is no success.
  if (!flushed.Ok()) return flushed;
  if (!closed.Ok()) return closed;
  if (!named.Ok()) return named;
  if (!stamped.Ok() && stamped.failure != FsFailure::InvalidValue) return stamped;
  return FsResult{};
}

int FileTable::CloseAllFiles() {
  // Files closed by a resync, a lost line, a new client or the end of the
  // server: no client waits for these closes. Every WRIT already handed its
  // data to the system, and a client never told of a CLOS takes no file as
  // whole.
  int closed = 0;
  for (std::int32_t s = 0; s < kFileSlotCount; ++s) {
    if (slots_[s].stream == nullptr) continue;
    CloseFileSlot(nullptr, s);
    ++closed;
  }
  return closed;
}

bool FileTable::WrittenAs(const char* path, std::uint32_t crc, std::uint64_t size) const {
  return lastWritten_.crcKnown && std::strcmp(lastWritten_.path, path) == 0 && lastWritten_.crc == crc &&
         static_cast<std::uint64_t>(lastWritten_.crcEnd) == size;
}

void FileTable::Follow(FileSlot& s, std::int64_t at, const std::uint8_t* bytes, std::int64_t n, bool written) {
  if (!s.crcKnown) return;
  if (at < 0 || at > s.crcEnd || (written && at < s.crcEnd)) {
    // A piece ahead leaves a gap; a piece written again may differ from
    // what the CRC took of it.
    s.crcKnown = false;
  } else if (at + n > s.crcEnd) {
    // Read again from an earlier place: only what is new counts.
    std::int64_t fresh = at + n - s.crcEnd;
    s.crc = Crc32(bytes + (n - fresh), static_cast<std::size_t>(fresh), s.crc);
    s.crcEnd += fresh;
  }
}

std::int64_t FileTable::Checksum(std::int32_t slot, std::int64_t offset, std::int64_t length, std::uint8_t* scratch,
                                 std::size_t scratchSize, std::uint32_t& crc) {
  crc = 0;
  std::FILE* f = Stream(slot);
  if (f == nullptr || slots_[slot].forWrite || offset < 0 || length < 0) return -1;
  FilePrimitives& io = tree_.Primitives();
  // A file read whole, in order: its running CRC answers at once.
  const FileSlot& s = slots_[slot];
  std::int64_t fileLength = -1;
  if (offset == 0 && s.crcKnown && io.Length(f, fileLength).Ok() && s.crcEnd == std::min(length, fileLength)) {
    crc = s.crc;
    return s.crcEnd;
  }
  std::int64_t was = 0;
  if (!io.Position(f, was).Ok() || !io.SeekTo(f, offset).Ok()) return -1;
  std::int64_t covered = 0;
  bool failed = false;
  while (covered < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - covered, static_cast<std::int64_t>(scratchSize)));
    std::size_t got = 0;
    failed = !io.ReadData(f, scratch, want, got).Ok();
    crc = Crc32(scratch, got, crc);
    covered += static_cast<std::int64_t>(got);
    if (got < want) break;
  }
  if (!io.SeekTo(f, was).Ok() || failed) return -1;
  return covered;
}

FsResult FileTable::SeekFile(std::int32_t slot, std::uint32_t position) {
  std::FILE* f = Stream(slot);
  if (f == nullptr) return FsFailed(FsFailure::NotFound);
  FsResult sought = tree_.Primitives().SeekTo(f, position);
  slots_[slot].positionLost = !sought.Ok();
  return sought;
}

std::int64_t FileTable::Position(std::int32_t slot) {
  std::FILE* f = Stream(slot);
  std::int64_t here = -1;
  if (f == nullptr || !tree_.Primitives().Position(f, here).Ok()) return -1;
  return here;
}

std::int32_t FileTable::ReadFileChunk(std::int32_t slot, std::int32_t n, std::uint8_t* buffer) {
  std::FILE* f = Stream(slot);
  if (f == nullptr || n <= 0 || n > kMaxChunk) return 0;
  std::size_t got = 0;
  std::int64_t at = slots_[slot].crcKnown ? Position(slot) : -1;
  // A failed read gives what came before it, as the end of the file does.
  tree_.Primitives().ReadData(f, buffer, static_cast<std::size_t>(n), got);
  Follow(slots_[slot], at, buffer, static_cast<std::int64_t>(got), false);
  return static_cast<std::int32_t>(got);
}

FsResult FileTable::WriteFileChunk(std::int32_t slot, std::int32_t n, const std::uint8_t* buffer,
                                   std::int32_t& written) {
  written = 0;
  std::FILE* f = Stream(slot);
  if (f == nullptr) return FsFailed(FsFailure::NotFound);
  if (n <= 0 || n > kMaxChunk) return FsFailed(FsFailure::InvalidValue);
  std::size_t done = 0;
  std::int64_t at = slots_[slot].crcKnown ? Position(slot) : -1;
  FsResult wrote = tree_.Primitives().WriteData(f, buffer, static_cast<std::size_t>(n), done);
  written = static_cast<std::int32_t>(done);
  Follow(slots_[slot], at, buffer, static_cast<std::int64_t>(done), true);
  if (!wrote.Ok()) slots_[slot].crcKnown = false;
  return wrote;
}

std::int64_t FileTable::FileBytesLeft(std::int32_t slot) {
  std::FILE* f = Stream(slot);
  if (f == nullptr) return 0;
  FilePrimitives& io = tree_.Primitives();
  std::int64_t here = 0;
  std::int64_t end = 0;
  if (!io.Position(f, here).Ok() || !io.Length(f, end).Ok()) return 0;
  // Negative when the position lies past the end.
  return end - here;
}

std::int32_t FileTable::LineLength(std::int32_t slot) {
  std::FILE* f = Stream(slot);
  if (f == nullptr) return 0;
  FilePrimitives& io = tree_.Primitives();
  std::int64_t here = 0;
  if (!io.Position(f, here).Ok()) return 0;
  std::int32_t count = 0;
  for (int c = io.NextByte(f); c >= 0 && c != '\r' && c != '\n'; c = io.NextByte(f)) {
    if (count == INT32_MAX) break;
    ++count;
  }
  io.SeekTo(f, here);  // a position the stream gave: a regular file goes back there
  return count;
}

bool FileTable::StepOver(std::FILE* f, int byte) {
  FilePrimitives& io = tree_.Primitives();
  std::int64_t here = -1;
  bool known = io.Position(f, here).Ok();
  if (io.NextByte(f) == byte) return true;
  if (known) io.SeekTo(f, here);  // as above
  return false;
}

void FileTable::SkipLineEnd(std::int32_t slot, bool& lineMode) {
  if (!lineMode) return;
  std::FILE* f = Stream(slot);
  // A lone LF is not a line end this client expects us to step over.
  if (f != nullptr && StepOver(f, '\r')) StepOver(f, '\n');
  lineMode = false;
}

}  // namespace comdrive
