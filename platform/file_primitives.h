// The few file-system operations the served tree is built on. Each platform
// implements them over its own calls; the rules of what a client may reach
// (drive folders, "..", case folding, confinement, short names) live above
// this seam and are the same everywhere.
//
// Everything inside a served root is reached from folders held open: a root
// is opened once by its text, and every later step names one entry of a
// folder already held. Nothing is followed or resolved again by its text,
// so a folder swapped for a link between two steps cannot lead anywhere
// else: the step that meets the link fails, and the tree decides where a
// link may lead. Host paths are texts with '/' between components; an
// absolute path begins with what AbsolutePrefix finds ("/" here, "C:/" on
// Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace comdrive {

// Why an operation failed, in the few kinds the server tells apart; `code`
// keeps the system's own number for the message.
enum class FsFailure {
  None,
  NotFound,
  Exists,
  NotDirectory,
  IsDirectory,
  NoSpace,
  NoPermission,
  NameTooLong,   // a path past what the server composes
  InvalidValue,  // a value no file system takes (a date stamp out of range)
  Gone,          // an open file lost its name (removed or renamed meanwhile)
  NoSlot,        // every file slot is in use
  Differs,       // a finished file is not what the client sent (its CRC-32 or size)
  TooLarge,      // a file or a position past what a DOS client counts (4 GiB - 1)
  ReadOnlyDrive, // the drive is lent for reading only
  Other,
};

// The outcome of a file operation: what kind of failure, if any, and the
// system's own number for it. A failure found by the server itself carries
// no number; its kind says it all.
struct FsResult {
  FsFailure failure = FsFailure::None;
  int code = 0;           // the system's error number: errno, or GetLastError on Windows
  bool cRuntime = false;  // `code` is the C library's errno (a stream call), not the system's
  bool Ok() const { return failure == FsFailure::None; }
};

inline FsResult FsFailed(FsFailure failure, int code = 0) { return FsResult{failure, code, false}; }

enum class EntryKind { File, Directory, Link, Other };

// How a file is opened: read; written from empty (made where there is no
// entry, an existing plain file emptied); written on, an existing plain
// file kept as it is (a copy taken up again where it stopped); or made new,
// failing as Exists where any entry has the name.
enum class OpenFor { Reading, Writing, WritingOn, Creating };

struct HostEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
  // size, modified and writable hold; a listing may leave them for a Stat
  // of the entry, since reading them costs a call per entry on some systems.
  bool described = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970, UTC
  bool writable = false;
  // The short 8.3 name the file system keeps beside a long name, where it
  // keeps one; empty otherwise.
  std::string shortName;
};

// What changes when a directory's entries change.
struct DirStamp {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const DirStamp&) const = default;
};

// Whether a directory read at `now` had stopped changing: a change shows by
// a new modification time only once the file system's clock has moved on
// since the last one, so one changed just before it was read is read again
// next time. `now` is on the stamp's own scale.
inline bool SettledAt(const DirStamp& changed, std::int64_t nowSeconds, std::int64_t nowNanoseconds) {
  std::int64_t ns = (nowSeconds - changed.seconds) * 1000000000 + (nowNanoseconds - changed.nanoseconds);
  return ns > 100000000;  // 0.1 s
}

class FilePrimitives;

// A folder held open by the system, released when the value goes. Only the
// primitives that opened it look inside.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept : owner_(other.owner_), handle_(other.handle_) { other.owner_ = nullptr; }
  Folder& operator=(Folder&& other) noexcept;
  ~Folder() { Release(); }
  bool Held() const { return owner_ != nullptr; }
  std::intptr_t Handle() const { return handle_; }

 private:
  friend class FilePrimitives;
  void Release();
  FilePrimitives* owner_ = nullptr;
  std::intptr_t handle_ = -1;
};

class FilePrimitives {
 public:
  virtual ~FilePrimitives() = default;
  FilePrimitives() = default;
  FilePrimitives(const FilePrimitives&) = delete;
  FilePrimitives& operator=(const FilePrimitives&) = delete;

  // A folder named by the host path the user gave, links followed (a root
  // is where the user says it is), and its canonical path: every link
  // resolved, no "." or "..".
  virtual FsResult OpenRoot(const std::string& path, Folder& out, std::string& canonical) = 0;
  // The folder `name` in `parent`, itself: a link there fails as
  // NotDirectory, and is never followed.
  virtual FsResult OpenFolder(const Folder& parent, const std::string& name, Folder& out) = 0;
  // The entries of a held folder except "." and "..", links not followed;
  // each with its kind, the rest described or not.
  // `settled` is true when the folder had not changed for a while when it
  // was read, so that a listing kept under `stamp` cannot miss a change.
  virtual FsResult List(const Folder& dir, std::vector<HostEntry>& entries, DirStamp& stamp, bool& settled) = 0;
  // The held folder's own entry and stamp; NotFound once it was removed.
  virtual FsResult StatFolder(const Folder& dir, HostEntry& self, DirStamp& stamp) = 0;
  // The entry `name` in `dir`, a link as the link itself.
  virtual FsResult Stat(const Folder& dir, const std::string& name, HostEntry& entry) = 0;
  // Where the link `name` in `dir` leads, as a host path: absolute, or
  // relative to `dir`. Nothing is opened through it.
  virtual FsResult LinkTarget(const Folder& dir, const std::string& name, std::string& target) = 0;
  // The regular file `name` in `dir`, never through a link and never
  // blocking on a device or pipe, opened as `mode` says.
  virtual FsResult OpenFile(const Folder& dir, const std::string& name, OpenFor mode, std::FILE*& out) = 0;
  // A file or a link itself; never a directory.
  virtual FsResult Remove(const Folder& dir, const std::string& name) = 0;
  // An empty folder itself; never a link, nor what one leads to.
  virtual FsResult RemoveFolder(const Folder& dir, const std::string& name) = 0;
  // The entry itself, never over an existing entry.
  virtual FsResult Rename(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                          const std::string& toName) = 0;
  // The plain file `fromName` in `fromDir` takes the place of the plain
  // file `toName` in `toDir`, which keeps its name, and its mode and owner
  // where the system lets them be given: in one step, so that no moment
  // sees neither file. A file with more names than one is written over
  // instead, so every name sees the new content.
  virtual FsResult Replace(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                           const std::string& toName) = 0;
  virtual FsResult MakeDirectory(const Folder& dir, const std::string& name) = 0;
  // The last-write time of an open file, set through its own handle.
  virtual FsResult SetModified(std::FILE* f, std::int64_t seconds) = 0;
  // The last-write time of the entry `name` in `dir`, a link itself and
  // never what it leads to.
  virtual FsResult SetEntryModified(const Folder& dir, const std::string& name, std::int64_t seconds) = 0;
  // Why this system cannot hold `name` as a new entry of a folder (a
  // device's name, a character it reserves, a name past its length), or
  // nullptr. Separators, "." and ".." are refused above this layer.
  virtual const char* NewNameProblem(const std::string& name) const = 0;
  // Whether the open file `f` is still the entry `name` in `dir`: false once
  // it was removed or renamed away, or its folder deleted under it.
  virtual FsResult StillNamed(std::FILE* f, const Folder& dir, const std::string& name, bool& named) = 0;
  // The system's text for a failure, in its own words: for its number, else
  // for the system's nearest equivalent of its kind.
  virtual const char* Describe(const FsResult& result) = 0;
  // How many bytes at the start of `path` make it absolute: 1 for "/..."
  // here; 0 for a relative path.
  virtual std::size_t AbsolutePrefix(const char* path) const { return path[0] == '/' ? 1 : 0; }
  // The FAT date and time of a modification time, in local time, where the
  // system converts it itself; false leaves it to the portable conversion.
  virtual bool FatStamp(std::int64_t, std::uint16_t&, std::uint16_t&) { return false; }
  // Reads the local time zone again where it changed (once per listing,
  // not per entry).
  virtual void ReadTimeZone() {}

  // An open file's data, through the C library's stream on every system.
  // Each gives its call's outcome with the library's error number in it,
  // so nothing above this layer reads errno.
  FsResult ReadData(std::FILE* f, std::uint8_t* out, std::size_t n, std::size_t& got);
  // Written and handed to the system at once, so a full disk or a vanished
  // folder shows on the piece that met it; `written` counts only bytes the
  // system took.
  FsResult WriteData(std::FILE* f, const std::uint8_t* data, std::size_t n, std::size_t& written);
  FsResult SeekTo(std::FILE* f, std::int64_t position);
  FsResult Position(std::FILE* f, std::int64_t& position);
  // The file's length; its position is left where it was.
  FsResult Length(std::FILE* f, std::int64_t& length);
  // The next byte, or -1 at the end or on a failure (which is cleared, so
  // the stream reads on).
  int NextByte(std::FILE* f);
  FsResult FlushData(std::FILE* f);
  // Closes the stream whatever happens; a failure means data it still held
  // did not reach the file.
  FsResult CloseData(std::FILE* f);

 protected:
  friend class Folder;
  // A folder value for a handle the implementation opened.
  Folder Hold(std::intptr_t handle) {
    Folder f;
    f.owner_ = this;
    f.handle_ = handle;
    return f;
  }
  virtual void CloseFolder(std::intptr_t handle) = 0;
};

inline void Folder::Release() {
  if (owner_ != nullptr) owner_->CloseFolder(handle_);
  owner_ = nullptr;
  handle_ = -1;
}

inline Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = other.owner_;
    handle_ = other.handle_;
    other.owner_ = nullptr;
  }
  return *this;
}

}  // namespace comdrive
