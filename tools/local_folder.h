// A local folder the client writes into, held open by the system: every
// file and folder a copy makes is one entry of a held folder, made new or
// entered without following a link, so nothing is written outside the
// target, even through a link someone planted inside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_primitives.h"

namespace comdrive {

class LocalFolder {
 public:
  explicit LocalFolder(FilePrimitives& fs) : fs_(fs) {}

  // The folder the user named, made first where `make` asks and it is
  // missing. Links on its way are followed: the user chose that path.
  FsResult OpenNamed(const std::string& path, bool make);
  // Its folder `name`, made where missing; a link or a file there is
  // refused. `made` tells whether it was made now.
  FsResult Sub(const std::string& name, LocalFolder& out, bool& made);

  // The file a copy to `name` is written into until it is whole: `name`
  // and ".comdrive-part" (no 8.3 name has that form), open for writing.
  // With `keep`, what it holds already stays and `kept` tells how much
  // (the stream stands at its end); otherwise it is made new or emptied.
  // A link or anything but a plain file of that name is refused.
  FsResult OpenPart(const std::string& name, bool keep, std::FILE*& f, std::string& part, std::uint64_t& kept);
  // The CRC-32 of the first `length` bytes of the plain file `name`.
  FsResult CrcOf(const std::string& name, std::uint64_t length, std::uint32_t& crc);
  // The finished temporary file takes `name`: where a plain file has it,
  // in that file's place (keeping its mode); a folder or a link of that
  // name is never replaced.
  FsResult Commit(const std::string& temp, const std::string& name);
  // A temporary file given up: removed.
  void Discard(const std::string& temp);
  // The last-write time of the entry `name` (a folder's, once its content
  // is in), never through a link.
  FsResult SetDate(const std::string& name, std::int64_t seconds);
  // The entry `name` itself, links not followed; false where there is none.
  bool Look(const std::string& name, HostEntry& entry);

  // The folder's path as the user sees it, for messages.
  const std::string& Path() const { return path_; }
  // `name` in it, for messages.
  std::string PathOf(const std::string& name) const;
  FilePrimitives& Primitives() const { return fs_; }

 private:
  FilePrimitives& fs_;
  Folder held_;
  std::string path_;
};

// The name a copy to `name` is written under until it is whole.
std::string PartName(const std::string& name);

}  // namespace comdrive
