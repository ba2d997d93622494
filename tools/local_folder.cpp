#include "tools/local_folder.h"

#include <chrono>
#include <filesystem>

namespace comdrive {

FsResult LocalFolder::OpenNamed(const std::string& path, bool make) {
  path_ = path.empty() ? "." : path;
  if (make) {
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
    made = true;
  } else if (r.failure != FsFailure::Exists) {
    return r;
  }
  // Entered as the entry itself: a link of that name is no folder here.
  return fs_.OpenFolder(held_, name, out.held_);
}

FsResult LocalFolder::CreateTemp(std::FILE*& f, std::string& temp) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
  FsResult r;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Unlike any name of this run, and of other runs as far as the clock
    // tells them apart; the exclusive create settles the rest.
    std::uint64_t v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (std::uint64_t{++temps_} * 0x9E3779B97F4A7C15ull);
    temp = ".comdrive-";
    for (int i = 0; i < 10; ++i, v >>= 5) temp += kDigits[v & 31];
    temp += ".part";
    r = fs_.OpenFile(held_, temp, OpenFor::Creating, f);
    if (r.failure != FsFailure::Exists) return r;
  }
  return r;
}

FsResult LocalFolder::Commit(const std::string& temp, const std::string& name) {
  FsResult r = fs_.Rename(held_, temp, held_, name);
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
