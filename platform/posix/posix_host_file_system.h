#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/host_file_system.h"

namespace comdrive {

// The served drives on a POSIX file system.
//
// A letter drive "X:" is the directory named X (any case) in the working
// directory; any other root is a host path, relative to the working directory
// unless it begins with "/". Components are separated by backslashes (or
// slashes) and each is found case-insensitively: an exact match first, then
// the first case-insensitive match in byte order. A name that does not exist
// is used as written.
//
// Every access is confined: the canonical form of the path (links resolved;
// for a path that does not exist yet, its parent's) must lie inside the
// canonical directory of a served root, or the access behaves as "not found".
class PosixHostFileSystem : public HostFileSystem {
 public:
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
  struct Resolved {
    std::string canonical;  // links resolved (for an entry: the parent's links only)
    bool exists = false;
  };
  bool MapPath(const char* path, std::string& host, bool& exists) const;
  // The target of the path, links followed all the way.
  bool ResolveTarget(const char* path, Resolved& out) const;
  // The directory entry itself: its parent resolved, its own name kept, so
  // that a link is removed or renamed rather than what it points to.
  bool ResolveEntry(const char* path, Resolved& out) const;
  bool Confined(const std::string& canonical, bool strictlyInside, bool* isLetterRoot = nullptr) const;
  bool FillEntry(const std::string& name, HostDirEntry& entry) const;

  static constexpr int kMaxRoots = 8;
  const char* roots_[kMaxRoots] = {};
  int rootCount_ = 0;
  char problem_[768] = "";

  // The sorted names of the last directory read. A listing starts afresh
  // every time, but reads the directory again only when it may have changed.
  struct Listing {
    bool valid = false;
    std::string dir;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::vector<std::string> names;
  };
  bool LoadListing(const std::string& dir);

  Listing listing_;
  bool searchOpen_ = false;
  int searchDotsLeft_ = 0;
  std::size_t searchNext_ = 0;
};

}  // namespace comdrive
