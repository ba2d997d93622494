// The lent drives as the client sees them, over the platform's file
// primitives: which host entry a server path names, what may be reached,
// and the operations on it, each with its outcome and reason.
//
// After the root, components are separated by backslashes and each is
// found by its exact name, else by its listed short name ignoring case; a
// name that does not exist is used as sent. ".." steps back within the path
// and never above its root.
//
// Confinement: every link met on the way is resolved at each use, and what
// it leads to must lie inside a served root, or it is not there for the
// client (not listed, not found). A root itself is never removed or renamed.
// Names DOS takes for devices (CON, NUL.TXT, com1...) are listed under
// aliases and never found by the device name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "drives/drive_table.h"
#include "files/served/dir_cache.h"
#include "files/served/served_roots.h"
#include "platform/file_primitives.h"

namespace comdrive {

class ServedTree {
 public:
  explicit ServedTree(FilePrimitives& fs) : fs_(fs), roots_(fs), dirs_(fs, roots_) {}
  ServedTree(const ServedTree&) = delete;
  ServedTree& operator=(const ServedTree&) = delete;

  // The drive slots lent, read again at every access.
  void SetRoots(const DriveTable& drives);
  // Why a served slot's root cannot be listed, naming its host path;
  // nullptr when it can.
  const char* RootProblem(int slot) { return roots_.Problem(slot); }
  void WatchStop(StopProbe* probe) { dirs_.WatchStop(probe); }

  // A regular file as a binary stream: read, or created/emptied for
  // writing. Directories and anything outside the served roots fail.
  FsResult OpenFile(const char* path, bool forWrite, std::FILE*& out);
  FsResult RemoveFile(const char* path);
  // Never replaces an existing entry.
  FsResult RenameFile(const char* oldPath, const char* newPath);
  FsResult MakeDirectory(const char* path);
  // The last-write time from a FAT date and time in local time; a value
  // that is no valid date and time changes nothing.
  FsResult SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime);
  // Whether the file open as `f` is still the one `path` leads to; fails
  // as Gone when it was removed or renamed, or its folder was.
  FsResult StillNamed(std::FILE* f, const char* path);
  // The host's own name of the entry `path` leads to (a long name behind
  // an alias, "readme.txt" behind README.TXT); false when there is none.
  bool HostName(const char* path, char* out, std::size_t size);
  // A failure in words: the system's own for what it reported, the
  // server's for what it found itself.
  const char* Describe(const FsResult& result);

  // One directory search at a time. The search text is a directory followed
  // by "\*.*"; StartSearch closes any earlier search. An entry handed out
  // stays valid until the next call on the tree.
  const ServedEntry* StartSearch(const char* searchText);
  const ServedEntry* NextSearch();
  void EndSearch();

  // What a listing shows of an entry.
  static std::uint8_t Attributes(const HostEntry& entry);
  void FatStamp(std::int64_t modified, std::uint16_t& fatDate, std::uint16_t& fatTime);

 private:
  // Where a server path leads.
  struct Place {
    std::string dir;        // canonical directory holding the entry
    std::string name;       // the entry's host name, or the name as sent
    bool found = false;     // false: no such entry (yet)
    EntryKind kind = EntryKind::Other;  // of what it leads to
    bool link = false;
    std::string target;     // for a link: where it leads
    bool isRoot = false;    // the path names a root itself
    std::string rootPath;   // for a root: its canonical path
    bool letterRoot = false;
  };

  FsResult Locate(const char* path, Place& place);
  // The host path of what a located entry is: a link's target, else the
  // entry in its folder.
  static std::string Leads(const Place& place);

  FilePrimitives& fs_;
  ServedRoots roots_;
  DirCache dirs_;

  // The search under way, over a directory in the cache.
  bool searchOpen_ = false;
  int searchDotsLeft_ = 0;
  std::size_t searchNext_ = 0;
  std::string searchPath_;
  ServedEntry dots_;  // "." or "..", as handed out last
};

}  // namespace comdrive
