// What the file service needs of the host's file system. Paths arrive in the
// server's own form (a drive letter and colon or a root path, components
// separated by backslashes); the implementation maps them to host paths and
// confines every access to the served roots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace comdrive {

struct HostDirEntry {
  char name[256];
  std::uint32_t attributes;  // low byte: 0x01 read-only, 0x02 hidden, 0x04 system, 0x10 dir, 0x20 archive
  std::uint16_t fatTime;     // last write, local time
  std::uint16_t fatDate;
  std::uint32_t sizeLow;     // low 32 bits of the size
};

// Asked now and then during a long computation (naming a folder of many
// thousand entries): true when the server is to end, so it stops at once.
class StopProbe {
 public:
  virtual ~StopProbe() = default;
  virtual bool StopNow() = 0;
};

class HostFileSystem {
 public:
  virtual ~HostFileSystem() = default;
  // The roots that may be reached, as the drive table holds them. The texts
  // are read again at every access, so they may be filled in later.
  virtual void SetServedRoots(const char* const* roots, int count) = 0;
  // The host paths of the roots as the user gave them (nullptr where a root
  // is a drive letter's folder, or is looked up by its text above). Read at
  // every access too. A given path is taken as it is where it exists; only
  // a component that does not is looked for without regard to case.
  virtual void SetHostRoots(const char* const* paths, int count) = 0;
  // Why a served root cannot be listed (missing, not a directory...), as a
  // line naming its host path; nullptr when it can.
  virtual const char* RootProblem(const char* root) = 0;

  // Opens a file as a binary stream for reading, or creates/empties it for
  // writing. Directories and anything outside the served roots give nullptr.
  virtual std::FILE* OpenFile(const char* path, bool forWrite) = 0;
  virtual bool RemoveFile(const char* path) = 0;
  // Never replaces an existing file.
  virtual bool RenameFile(const char* oldPath, const char* newPath) = 0;
  virtual bool MakeDirectory(const char* path) = 0;
  // Sets the last-write time from a FAT date and time in local time. A value
  // that is no valid date and time changes nothing and gives false.
  virtual bool SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) = 0;
  // Whether the file open as `f` is still the one `path` leads to; false
  // (errno ENOENT) when it was removed or renamed, or its folder was.
  virtual bool StillNamed(std::FILE* f, const char* path) = 0;
  // The host's own name of the entry `path` leads to (a long name behind
  // an alias, "readme.txt" behind README.TXT); false when there is none.
  virtual bool HostName(const char* path, char* out, std::size_t size) = 0;
  virtual void WatchStop(StopProbe* probe) = 0;

  // One directory search at a time. The search text is a directory followed
  // by "\*.*". StartSearch closes any earlier search.
  virtual bool StartSearch(const char* searchText, HostDirEntry& entry) = 0;
  virtual bool NextSearch(HostDirEntry& entry) = 0;
  virtual void EndSearch() = 0;
};

}  // namespace comdrive
