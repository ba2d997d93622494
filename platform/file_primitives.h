// The few file-system operations the served tree is built on. Each platform
// implements them over its own calls; the rules of what a client may reach
// (drive folders, "..", case folding, confinement, short names) live above
// this seam and are the same everywhere.
//
// Paths are host paths with '/' between components; an absolute path begins
// with what AbsolutePrefix finds ("/" here, "C:/" on Windows).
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

class FilePrimitives {
 public:
  virtual ~FilePrimitives() = default;
  // The entries of a directory except "." and "..", links not followed;
  // each with its kind, the rest described or not.
  // `settled` is true when the directory had not changed for a while when it
  // was read, so that a listing kept under `stamp` cannot miss a change.
  virtual FsResult List(const std::string& dir, std::vector<HostEntry>& entries, DirStamp& stamp,
                        bool& settled) = 0;
  // One entry; a link is followed when `follow` is set.
  virtual FsResult Stat(const std::string& path, bool follow, HostEntry& entry, DirStamp* stamp = nullptr) = 0;
  // The path with every link resolved and no "." or "..".
  virtual FsResult Canonical(const std::string& path, std::string& out) = 0;
  // A regular file only, never blocking on a device or pipe: read, or created
  // and emptied for writing.
  virtual FsResult OpenFile(const std::string& path, bool forWrite, std::FILE*& out) = 0;
  // A file or a link itself; never a directory.
  virtual FsResult Remove(const std::string& path) = 0;
  // Never replaces an existing entry.
  virtual FsResult Rename(const std::string& from, const std::string& to) = 0;
  virtual FsResult MakeDirectory(const std::string& path) = 0;
  virtual FsResult SetModified(const std::string& path, std::int64_t seconds) = 0;
  // Whether the open file `f` still has a name and `path` leads to it: false
  // once it was removed, renamed away or its folder deleted under it.
  virtual FsResult StillNamed(std::FILE* f, const std::string& path, bool& named) = 0;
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
};

}  // namespace comdrive
