// The lent drives as the client sees them, over the platform's file
// primitives: which host entry a server path names, what may be reached,
// and the operations on it, each with its outcome and reason.
//
// After the root, components are separated by backslashes and each is
// found by its exact name, else by its listed short name ignoring case; a
// name that does not exist is used as sent. ".." steps back within the path
// and never above its root.
//
// Confinement: every entry is reached from a root's held folder, one entry
// of a held folder at a time, and every operation acts on the folder it
// holds (never on a path the system resolves again), so a folder swapped
// for a link meanwhile leads nowhere. A link met on the way is read, not
// followed by the system: the tree walks what it names from the held folder
// of the served root it lies in, and one that leads outside every root (or
// nowhere) is not there for the client (not listed, not found, its name not
// taken). A root itself is never removed or renamed.
// Names DOS takes for devices (CON, NUL.TXT, com1...) are listed under
// aliases and never found by the device name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "drives/drive_table.h"
#include "files/served/dir_cache.h"
#include "files/served/served_roots.h"
#include "platform/file_primitives.h"

namespace comdrive {

class ServedTree {
 public:
  // The clock times how long a folder's listing and its entries' details
  // are kept.
  ServedTree(FilePrimitives& fs, Clock& clock) : fs_(fs), roots_(fs, clock), dirs_(fs, clock) {}
  // The primitives the tree acts through; an open file's data goes through
  // them too.
  FilePrimitives& Primitives() const { return fs_; }
  ServedTree(const ServedTree&) = delete;
  ServedTree& operator=(const ServedTree&) = delete;

  // The drive slots lent, read again at every access.
  void SetRoots(const DriveTable& drives);
  // Why a served slot's root cannot be listed, naming its host path;
  // nullptr when it can.
  const char* RootProblem(int slot) { return roots_.Problem(slot); }
  // Whether a served slot's root is found (held); cheap, unlike
  // RootProblem, which also reads it.
  bool RootFound(int slot) { return roots_.Resolve(slot) != nullptr; }
  // A line for the log when a root's path came to name another folder (the
  // drive follows it), none, or one again; false when none is left.
  bool TakeRootNote(std::string& note) { return roots_.TakeNote(note); }
  void WatchStop(StopProbe* probe) { dirs_.WatchStop(probe); }
  // The code page the client names files in (437 until set).
  void SetCodePage(const CodePage& page) {
    dirs_.SetCodePage(page);
    EndSearch();
  }
  const CodePage& Page() const { return dirs_.Page(); }
  // A name or a path from the client as the host spells it, for the log:
  // past a root's own text, each byte as the code page's character in
  // UTF-8; a byte the code page leaves undefined stays as it came.
  std::string HostSpelling(const char* text) const;

  // The operations below that take `hostName` give there, where it is not
  // nullptr, the host's own name of the existing entry the request named
  // (the file opened, removed or renamed; the file replaced), found on the
  // operation's own walk; empty where there is none.

  // A regular file as a binary stream: read, or created/emptied for
  // writing. Directories and anything outside the served roots fail.
  FsResult OpenFile(const char* path, OpenFor mode, std::FILE*& out, std::string* hostName = nullptr);
  FsResult RemoveFile(const char* path, std::string* hostName = nullptr);
  // Never replaces an existing entry.
  FsResult RenameFile(const char* oldPath, const char* newPath, std::string* hostName = nullptr);
  // The finished file `fromPath` takes the place of the existing file
  // `toPath` leads to (through a link, the file it leads to), which keeps
  // its host name, mode and owner; a read-only file is not replaced. Where
  // nothing has that name yet, the file is renamed to it.
  // With `check`, the finished file is read back first and must have that
  // CRC-32 and size (Differs, and nothing done, where it has not).
  struct FileCheck {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
  };
  FsResult ReplaceFile(const char* fromPath, const char* toPath, const FileCheck* check = nullptr,
                       std::string* hostName = nullptr);
  // The same with the new place named by the folder's server path and a
  // name as the host spells it (UTF-8, a long name as it is): in the place
  // of the plain file of exactly that name, or renamed to it where there
  // is none. A link of that name is refused.
  FsResult ReplaceByHostName(const char* fromPath, const char* folderPath, const std::string& hostName,
                             const FileCheck* check = nullptr);
  // A folder made in the folder `folderPath` under a name as the host
  // spells it.
  FsResult MakeDirectoryByHostName(const char* folderPath, const std::string& hostName);
  // Why a name as the host spells it cannot be given to a new entry, or
  // nullptr.
  const char* HostNameProblem(const std::string& name) const;
  FsResult MakeDirectory(const char* path);
  // An empty folder; never a root, a link, or what a link leads to.
  FsResult RemoveDirectory(const char* path);
  // The last-write time of the open file `f` from a FAT date and time in
  // local time; a value that is no valid date and time changes nothing.
  FsResult SetFileStamp(std::FILE* f, std::uint16_t fatDate, std::uint16_t fatTime);
  // Whether the file open as `f` is still the one `path` leads to; fails
  // as Gone when it was removed or renamed, or its folder was.
  FsResult StillNamed(std::FILE* f, const char* path);
  // The host's own name of the entry `path` leads to (a long name behind
  // an alias, "readme.txt" behind README.TXT); false when there is none.
  bool HostName(const char* path, char* out, std::size_t size);
  // Whether what `path` names may be changed: ReadOnlyDrive where it lies
  // on a drive lent for reading only.
  FsResult MayChange(const char* path) const;
  // A failure in words: the system's own for what it reported, the
  // server's for what it found itself.
  const char* Describe(const FsResult& result);

  // One directory search at a time, of the directory a server path names
  // ("C:", "C:\GAMES"); StartSearch closes any earlier search. An entry
  // handed out stays valid until the next call on the tree.
  const ServedEntry* StartSearch(const char* dirPath, std::size_t from = 0);
  const ServedEntry* NextSearch();
  void EndSearch();
  // Why the last StartSearch found a folder and could not read it (a
  // missing right); Ok when it read it, or found no folder.
  FsResult SearchFailure() const { return searchFailure_; }
  // Where the search stands: the position the next entry would come from,
  // to start a later search there.
  std::size_t SearchPosition() const { return (searchDots_ - searchDotsLeft_) + searchNext_; }

  // What a listing shows of an entry.
  static std::uint8_t Attributes(const HostEntry& entry);
  void FatStamp(std::int64_t modified, std::uint16_t& fatDate, std::uint16_t& fatTime);

 private:
  // An entry reached from a root's held folder: the folder it is in, held,
  // and its name there; a folder itself (a root, or what a link leads to)
  // has no name.
  struct Spot {
    const Folder* folder = nullptr;
    std::string path;   // the folder's canonical host path
    std::string name;   // the entry's host name in it, or the name as sent; empty: the folder itself
    HostEntry entry;    // what the entry is, a link as the link
    std::string Joined() const;
  };
  // Where a server path leads.
  struct Place {
    Spot at;             // the entry the path names (a link as the link)
    Spot leads;          // what it leads to: a link's end, else the entry
    bool found = false;  // false: no such entry (yet); `at.name` is the name as sent
    bool isRoot = false;
    bool letterRoot = false;
  };

  // The folders an operation opens are held while it acts and released when
  // it ends, so nothing stays held between requests.
  class Holding {
   public:
    explicit Holding(std::deque<Folder>& held) : held_(held) { held_.clear(); }
    ~Holding() { held_.clear(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    std::deque<Folder>& held_;
  };
  FsResult Locate(const char* path, Place& place);
  // The host name of the existing entry `place` names, for a caller that
  // asked for it; and the same looked up for a request refused before its
  // walk.
  static void TellHostName(const Place& place, std::string* hostName);
  void LookUpHostName(const char* path, std::string* hostName);
  // The finished file a replace takes, checked against `check` where given.
  FsResult LocateFinished(const char* fromPath, const FileCheck* check, Place& from);
  // The entry `hostName` of the folder a server path names.
  FsResult LocateByHostName(const char* folderPath, const std::string& hostName, Place& to);
  // The file `from` in the place `to` names (see ReplaceFile).
  FsResult PutInPlace(const Place& from, const Place& to);
  // The entry `from` reaches renamed to the new name `to` gives, never over
  // an existing entry.
  FsResult Move(const Place& from, const Place& to);
  // After the server's own change in the folder `at` is in: the entry
  // `gone` (if any) left it, and one of kind `made` (Other: none) now has
  // `at`'s name. The kept copy is patched, or read again after a failure.
  void Changed(const Spot& at, const Spot* gone, EntryKind made, const FsResult& outcome);
  // Where the link `name` in `spot`'s folder ends, walked from the held
  // folder of the root its target lies in; NotFound when it leads outside
  // every root, nowhere, or through too many links.
  FsResult Follow(const Folder& folder, const std::string& path, const std::string& name, Spot& end, int& hops);
  // The host names `parts` walked from `folder` one entry at a time.
  FsResult WalkExact(const Folder& folder, const std::string& path, const std::vector<std::string>& parts,
                     Spot& end, int& hops);
  // The folder a spot that is a directory stands for, held until the next
  // operation; nullptr when it cannot be opened as itself.
  const Folder* Enter(const Spot& spot);
  // One folder further down a walk: into what `spot` leads to, which must
  // be a folder.
  FsResult Step(const Spot& spot, const Folder*& at, std::string& atPath);

  FilePrimitives& fs_;
  const DriveTable* drives_ = nullptr;
  ServedRoots roots_;
  DirCache dirs_;

  // The folders an operation holds while it acts; a deque, so that a folder
  // stays where it is while more are added.
  std::deque<Folder> held_;

  // The search under way, over a directory in the cache, its folder held.
  bool searchOpen_ = false;
  FsResult searchFailure_;
  int searchDots_ = 0;
  int searchDotsLeft_ = 0;
  std::size_t searchNext_ = 0;
  std::string searchPath_;
  const Folder* searchFolder_ = nullptr;
  std::deque<Folder> searchHeld_;
  ServedEntry dots_;      // "." or "..", as handed out last
  ServedEntry linkSeen_;  // a link, described as what it leads to, as handed out last
};

}  // namespace comdrive
