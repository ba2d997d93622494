// The lent drives as the client sees them, over the platform's file
// primitives: which host entry a server path names, what may be reached,
// the short names of every entry, listings and their FAT fields.
//
// A letter drive "X:" is the folder named X (any case) in the start
// directory; any other root is a host path, relative to the start directory
// unless it is absolute on the host ("/..." here, "D:\\..." on Windows).
// Roots are resolved once and again only when one disappears. After the
// root, components are separated by backslashes and each is found by its
// exact name, else by its listed short name ignoring case; a name that
// does not exist is used as sent. ".." steps back within the path and never
// above its root.
//
// Confinement: every link met on the way is resolved at each use, and what
// it leads to must lie inside a served root, or it is not there for the
// client (not listed, not found). A root itself is never removed or renamed.
// Names DOS takes for devices (CON, NUL.TXT, com1...) are listed under
// aliases and never found by the device name itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files/host_file_system.h"
#include "files/short_names.h"
#include "platform/file_primitives.h"

namespace comdrive {

class ServedTree : public HostFileSystem {
 public:
  explicit ServedTree(FilePrimitives& fs) : fs_(fs) { cache_.reserve(kCachedDirs); }

  void SetServedRoots(const char* const* roots, int count) override;
  void SetHostRoots(const char* const* paths, int count) override;
  const char* RootProblem(const char* root) override;
  std::FILE* OpenFile(const char* path, bool forWrite) override;
  bool RemoveFile(const char* path) override;
  bool RenameFile(const char* oldPath, const char* newPath) override;
  bool MakeDirectory(const char* path) override;
  bool SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) override;
  bool StillNamed(std::FILE* f, const char* path) override;
  bool HostName(const char* path, char* out, std::size_t size) override;
  void WatchStop(StopProbe* probe) override { probe_ = probe; }
  bool StartSearch(const char* searchText, HostDirEntry& entry) override;
  bool NextSearch(HostDirEntry& entry) override;
  void EndSearch() override;

 private:
  // A directory as read once: the host's entries as it gave them, with what
  // the served tree adds worked out when first needed, since a listing shows
  // only some entries and a lookup needs only one.
  struct Dir {
    std::string path;  // canonical
    DirStamp stamp;
    bool settled = false;
    HostEntry self;                  // the directory's own entry, for "." and ".."
    std::vector<HostEntry> hosts;    // a link's fields become those of its target once looked at
    std::vector<std::string> folded; // per entry: the host name upper-cased
    std::vector<int> order;          // listing order: without regard to case, then byte order
    std::vector<std::string> listed; // per entry: the short name the client sees
    std::vector<std::uint8_t> link;  // 1 for a link
    std::unordered_map<int, std::string> targets;   // where links led when last used (canonical)
    std::size_t named = 0;           // listed names given, in listing order
    std::unordered_map<std::string, int> byAlias;   // aliases given so far
    std::uint32_t counted = 0;       // numbered aliases tried so far
    std::unordered_set<std::string> tildeNames;     // upper-cased names an alias must not take: host names that look like one, the file system's short names
    std::uint64_t lastUse = 0;
    // When the details (size, date, access) were read. A file can change in
    // place without its directory changing, so a listing reads them again
    // once they are older than kDetailsLifetime, as network file systems
    // keep attributes for a moment: listings in quick succession cost no
    // call per entry.
    std::chrono::steady_clock::time_point detailsRead;
  };
  struct Root {
    const char* text = nullptr;  // read at each use: the drive table may fill it in later
    const char* const* host = nullptr;  // where the path as given is, if any
    std::string resolvedText;    // the text `canonical` was found for
    std::string canonical;
    bool known = false;
  };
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

  bool Locate(const char* path, Place& place);
  static std::string Leads(const Place& place);
  bool ResolveRoot(Root& root);
  bool Confined(const std::string& canonical);
  Dir* LoadDir(const std::string& path);
  Dir* Cached(const std::string& path);
  void Forget(const std::string& dir);
  // False when a stop request cut the naming short.
  bool NameUpTo(Dir& dir, std::size_t count);
  bool StopAsked();
  int Find(Dir& dir, const std::string& component, bool& blocked);
  static int FirstNamed(const Dir& dir, const std::string& name);
  bool Reachable(Dir& dir, int index);
  bool Described(Dir& dir, int index);
  bool Fail(FsFailure failure, int code);
  bool Fail(const FsResult& result);
  void FatFields(std::int64_t modified, HostDirEntry& out) const;
  void FillEntry(const Dir& dir, int index, HostDirEntry& out) const;
  void FillDots(const char* name, HostDirEntry& out) const;

  static constexpr int kMaxRoots = 8;
  // Hashed alias forms tried before numbered ones.
  static constexpr int kHashedRounds = 8;
  static constexpr std::chrono::milliseconds kDetailsLifetime{1000};
  static constexpr std::size_t kCachedDirs = 8;

  FilePrimitives& fs_;
  StopProbe* probe_ = nullptr;
  Root roots_[kMaxRoots];
  int rootCount_ = 0;
  std::vector<Dir> cache_;
  std::uint64_t useCounter_ = 0;
  char problem_[768] = "";

  // The search under way, over a directory in the cache.
  bool searchOpen_ = false;
  int searchDotsLeft_ = 0;
  std::size_t searchNext_ = 0;
  std::string searchPath_;
};

}  // namespace comdrive
