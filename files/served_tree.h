// The lent drives as the client sees them, over the platform's file
// primitives: which host entry a server path names, what may be reached,
// the short names of every entry, listings and their FAT fields.
//
// A letter drive "X:" is the folder named X (any case) in the start
// directory; any other root is a host path, relative to the start directory
// unless it begins with "/". Roots are resolved once and again only when one
// disappears. After the root, components are separated by backslashes and
// each is found by its exact name, else by its listed short name ignoring
// case; a name that does not exist is used as sent. ".." steps back within
// the path and never above its root.
//
// Confinement: every link met on the way is resolved, and what it leads to
// must lie inside a served root, or it is not there for the client (not
// listed, not found). A root itself is never removed or renamed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/host_file_system.h"
#include "files/short_names.h"
#include "platform/file_primitives.h"

namespace comdrive {

class ServedTree : public HostFileSystem {
 public:
  explicit ServedTree(FilePrimitives& fs) : fs_(fs) { cache_.reserve(kCachedDirs); }

  void SetServedRoots(const char* const* roots, int count) override;
  const char* RootProblem(const char* root) override;
  std::FILE* OpenFile(const char* path, bool forWrite) override;
  bool RemoveFile(const char* path) override;
  bool RenameFile(const char* oldPath, const char* newPath) override;
  bool MakeDirectory(const char* path) override;
  bool SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) override;
  bool StartSearch(const char* searchText, HostDirEntry& entry) override;
  bool NextSearch(HostDirEntry& entry) override;
  void EndSearch() override;

 private:
  struct Entry {
    std::string name;     // the host's name
    std::string listed;   // the short name the client sees
    std::string target;   // for a link: where it leads (canonical)
    EntryKind kind = EntryKind::Other;  // of what a link leads to
    bool link = false;
    bool reachable = true;  // false: a link that leads out or nowhere
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool writable = false;
  };
  struct Dir {
    std::string path;  // canonical
    DirStamp stamp;
    bool settled = false;
    HostEntry self;                // the directory's own entry, for "." and ".."
    std::vector<Entry> entries;    // in listing order
    std::unordered_map<std::string, int> byName;    // exact host name
    std::unordered_map<std::string, int> byListed;  // upper-cased short name
    std::unordered_map<std::string, int> byUpperName;  // upper-cased host name
    std::uint64_t lastUse = 0;
  };
  struct Root {
    const char* text = nullptr;
    std::string canonical;
    bool known = false;
  };
  // Where a server path leads.
  struct Place {
    std::string dir;        // canonical directory holding the entry
    std::string name;       // the entry's host name, or the name as sent
    const Entry* entry = nullptr;  // nullptr: no such entry (yet)
    bool isRoot = false;    // the path names a root itself
    std::string rootPath;   // for a root: its canonical path
    bool letterRoot = false;
  };

  bool Locate(const char* path, Place& place);
  bool ResolveRoot(Root& root);
  bool Confined(const std::string& canonical);
  Dir* LoadDir(const std::string& path);
  Dir* Cached(const std::string& path);
  void Forget(const std::string& dir);
  void AssignShortNames(Dir& dir);
  const Entry* Find(Dir& dir, const std::string& component, bool& blocked);
  bool Fail(FsFailure failure, int code);
  bool Fail(const FsResult& result);
  void FillEntry(const Entry& e, HostDirEntry& out) const;
  void FillDots(const char* name, HostDirEntry& out) const;

  static constexpr int kMaxRoots = 8;
  static constexpr std::size_t kCachedDirs = 8;

  FilePrimitives& fs_;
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
