// The file-system primitives on a POSIX system.
#pragma once

#include "platform/file_primitives.h"

namespace comdrive {

class PosixFilePrimitives : public FilePrimitives {
 public:
  FsResult List(const std::string& dir, std::vector<HostEntry>& entries, DirStamp& stamp, bool& settled) override;
  FsResult Stat(const std::string& path, bool follow, HostEntry& entry, DirStamp* stamp) override;
  FsResult Canonical(const std::string& path, std::string& out) override;
  FsResult OpenFile(const std::string& path, bool forWrite, std::FILE*& out) override;
  FsResult Remove(const std::string& path) override;
  FsResult Rename(const std::string& from, const std::string& to) override;
  FsResult MakeDirectory(const std::string& path) override;
  FsResult SetModified(const std::string& path, std::int64_t seconds) override;
  FsResult StillNamed(std::FILE* f, const std::string& path, bool& named) override;
  const char* Describe(const FsResult& result) override;
  void ReadTimeZone() override;
};

}  // namespace comdrive
