/*
 * Carries out folder and file steps through the held handle `held_`, so OpenNamed or a parent's
 * Sub has to fill it first. A copy then runs from OpenPart, which opens a temporary file, to
 * Commit, which gives it the final name, or Discard. CrcOf reads back the start of a file with a
 * checksum. `path_` serves only OpenNamed and the text PathOf makes.
 */
#include "tools/local_folder.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "wire/crc32.h"

namespace comdrive {

FsResult LocalFolder::OpenNamed(const std::string& path, bool make) {
  path_ = path.empty() ? "." : path;
  if (make) {
    // The error in `ec` goes unread: if the folder is still missing, OpenRoot below fails and its
    // result reaches the caller. The char8_t cast makes the path be read as UTF-8 on every system.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(reinterpret_cast<const char8_t*>(path_.c_str())), ec);
  }
  std::string canonical;
  return fs_.OpenRoot(path_, held_, canonical);
}

FsResult LocalFolder::Sub(const std::string& name, LocalFolder& out, bool& made) {
  made = false;
  out.path_ = PathOf(name);
  FsResult r = fs_.MakeDirectory(held_, name);
  if (r.Ok()) {
    // Set only when this call made the folder; Exists leaves it false and goes on to the opening
    // below.
    made = true;
  } else if (r.failure != FsFailure::Exists) {
    return r;
  }
  // Entered as the entry itself: a link of that name is no folder here.
  return fs_.OpenFolder(held_, name, out.held_);
}

std::string PartName(const std::string& name) { return name + ".comdrive-part"; }

FsResult LocalFolder::OpenPart(const std::string& name, bool keep, std::FILE*& f, std::string& part,
                               std::uint64_t& kept) {
  part = PartName(name);
  kept = 0;
  if (keep) {
    FsResult r = fs_.OpenFile(held_, part, OpenFor::WritingOn, f);
    if (r.Ok()) {
      std::int64_t length = 0;
      r = fs_.Length(f, length);
      // Writing goes on after the kept bytes, so the stream must stand at their end.
      if (r.Ok()) r = fs_.SeekTo(f, length);
      if (r.Ok()) {
        kept = static_cast<std::uint64_t>(length);
        return r;
      }
      std::fclose(f);
      f = nullptr;
      return r;
    }
    // Only a missing part file falls through to a fresh one; any other refusal goes back to the
    // caller.
    if (r.failure != FsFailure::NotFound) return r;
  }
  return fs_.OpenFile(held_, part, OpenFor::Writing, f);
}

FsResult LocalFolder::CrcOf(const std::string& name, std::uint64_t length, std::uint32_t& crc) {
  crc = 0;
  std::FILE* f = nullptr;
  FsResult r = fs_.OpenFile(held_, name, OpenFor::Reading, f);
  if (!r.Ok()) return r;
  std::vector<std::uint8_t> block(1 << 16);
  while (length > 0 && r.Ok()) {
    std::size_t got = 0;
    r = fs_.ReadData(f, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size())), got);
    // Without this, an early end of file would leave `length` above zero and the loop would never
    // finish.
    if (r.Ok() && got == 0) r = FsFailed(FsFailure::InvalidValue);  // shorter than it was a moment ago
    // The running value goes back in, so blocks chain: 100000 bytes are read as 65536 and then
    // 34464 at most.
    crc = Crc32(block.data(), got, crc);
    length -= got;
  }
  std::fclose(f);
  return r;
}

FsResult LocalFolder::Commit(const std::string& temp, const std::string& name) {
  FsResult r = fs_.Rename(held_, temp, held_, name);
  // Success returns here too; only a taken name goes on.
  if (r.failure != FsFailure::Exists) return r;
  HostEntry there;
  if (!Look(name, there)) return fs_.Rename(held_, temp, held_, name);  // gone meanwhile
  if (there.kind != EntryKind::File) {
    return FsFailed(there.kind == EntryKind::Directory ? FsFailure::IsDirectory : FsFailure::NoPermission);
  }
  return fs_.Replace(held_, temp, held_, name);
}

void LocalFolder::Discard(const std::string& temp) { fs_.Remove(held_, temp); }

FsResult LocalFolder::SetDate(const std::string& name, std::int64_t seconds) {
  return fs_.SetEntryModified(held_, name, seconds);
}

bool LocalFolder::Look(const std::string& name, HostEntry& entry) { return fs_.Stat(held_, name, entry).Ok(); }

std::string LocalFolder::PathOf(const std::string& name) const {
  if (path_.empty() || path_ == ".") return name;
  char last = path_.back();
  return last == '/' || last == '\\' ? path_ + name : path_ + "/" + name;
}

}  // namespace comdrive
