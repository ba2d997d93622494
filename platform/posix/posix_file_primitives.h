// The file-system primitives on a POSIX system: every entry reached from a
// held folder by the *at calls, never by a path resolved again.
#pragma once

#include "platform/file_primitives.h"

namespace comdrive {

// Works on open folder descriptors: OpenRoot gives the first Folder, OpenFolder steps one name
// down, refusing links, and the entry calls take a Folder plus a single name, reporting errno in
// an FsResult that Describe words.
class PosixFilePrimitives : public FilePrimitives {
 public:
  ~PosixFilePrimitives() override = default;
  FsResult OpenRoot(const std::string& path, Folder& out, std::string& canonical) override;
  FsResult OpenFolder(const Folder& parent, const std::string& name, Folder& out) override;
  // The stamp is taken before the names are read, so a change during the read leaves it outdated.
  // Entries may carry only name and kind; Stat gives the rest.
  FsResult List(const Folder& dir, std::vector<HostEntry>& entries, DirStamp& stamp, bool& settled) override;
  FsResult StatFolder(const Folder& dir, HostEntry& self, DirStamp& stamp) override;
  FsResult Stat(const Folder& dir, const std::string& name, HostEntry& entry) override;
  FsResult LinkTarget(const Folder& dir, const std::string& name, std::string& target) override;
  // Writing empties an existing file only after fstat shows a regular one; WritingOn keeps its
  // content.
  FsResult OpenFile(const Folder& dir, const std::string& name, OpenFor mode, std::FILE*& out) override;
  FsResult Remove(const Folder& dir, const std::string& name) override;
  FsResult RemoveFolder(const Folder& dir, const std::string& name) override;
  FsResult Rename(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                  const std::string& toName) override;
  // The target must exist. With st_nlink above 1 it is overwritten in place, so its other names
  // see the new content; otherwise a rename swaps it.
  FsResult Replace(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                   const std::string& toName) override;
  FsResult MakeDirectory(const Folder& dir, const std::string& name) override;
  FsResult SetModified(std::FILE* f, std::int64_t seconds) override;
  FsResult SetEntryModified(const Folder& dir, const std::string& name, std::int64_t seconds) override;
  const char* NewNameProblem(const std::string& name) const override;
  FsResult StillNamed(std::FILE* f, const Folder& dir, const std::string& name, bool& named) override;
  const char* Describe(const FsResult& result) override;
  void ReadTimeZone() override;

 protected:
  void CloseFolder(std::intptr_t handle) override;
};

}  // namespace comdrive
