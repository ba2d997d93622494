#include "files/served/served_tree.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol/wire/fat_time.h"
#include "files/served/host_paths.h"

namespace comdrive {

namespace {

// A name the client may give for a new entry: no separators, no control
// bytes, no steps.
bool AcceptableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

}  // namespace

void ServedTree::SetRoots(const DriveTable& drives) {
  roots_.Serve(drives);
  dirs_.Clear();
  EndSearch();
}

const char* ServedTree::Describe(const FsResult& result) {
  switch (result.failure) {
    case FsFailure::Gone: return "the file is gone (it, or its folder, was removed or renamed while open)";
    case FsFailure::NoSlot: return "all 10 file slots are in use";
    default: return fs_.Describe(result);
  }
}

std::string ServedTree::Leads(const Place& place) {
  return place.found && place.link ? place.target : JoinHost(place.dir, place.name);
}

FsResult ServedTree::Locate(const char* path, Place& place) {
  std::size_t rootLength = 0;
  int slot = roots_.Match(path, rootLength);
  const std::string* root = slot >= 0 ? roots_.Resolve(slot) : nullptr;
  if (root == nullptr) return FsFailed(FsFailure::NotFound);
  // The components after the root, ".." folded in; a step above the root
  // leads nowhere.
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path + rootLength;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (part == "..") {
        if (parts.empty()) return FsFailed(FsFailure::NotFound);
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        if (!AcceptableName(part)) return FsFailed(FsFailure::NotFound);
        parts.push_back(part);
      }
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  place = Place{};
  place.letterRoot = roots_.LetterRoot(slot);
  std::string dir = *root;
  if (parts.empty()) {
    place.isRoot = true;
    place.rootPath = dir;
    return FsResult{};
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    CachedDir* d = dirs_.Load(dir);
    bool blocked = false;
    int e = d != nullptr ? dirs_.Find(*d, parts[i], blocked) : -1;
    if (e < 0) return FsFailed(FsFailure::NotFound);
    const ServedEntry& entry = d->entries[static_cast<std::size_t>(e)];
    if (entry.host.kind != EntryKind::Directory) return FsFailed(FsFailure::NotDirectory);
    dir = entry.link ? d->targets[e] : JoinHost(dir, entry.host.name);
  }
  CachedDir* d = dirs_.Load(dir);
  if (d == nullptr) return FsFailed(FsFailure::NotFound);
  place.dir = dir;
  bool blocked = false;
  int e = dirs_.Find(*d, parts.back(), blocked);
  if (blocked) return FsFailed(FsFailure::NotFound);
  place.found = e >= 0;
  place.name = parts.back();
  if (place.found) {
    const ServedEntry& entry = d->entries[static_cast<std::size_t>(e)];
    place.name = entry.host.name;
    place.kind = entry.host.kind;
    place.link = entry.link;
    if (place.link) place.target = d->targets[e];
  }
  return FsResult{};
}

FsResult ServedTree::OpenFile(const char* path, bool forWrite, std::FILE*& out) {
  out = nullptr;
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  if (place.isRoot) return FsFailed(FsFailure::IsDirectory);
  if (!place.found && !forWrite) return FsFailed(FsFailure::NotFound);
  if (place.found && place.kind != EntryKind::File) {
    return FsFailed(place.kind == EntryKind::Directory ? FsFailure::IsDirectory : FsFailure::NoPermission);
  }
  r = fs_.OpenFile(Leads(place), forWrite, out);
  if (forWrite && !place.found) dirs_.Forget(place.dir);
  return r;
}

FsResult ServedTree::RemoveFile(const char* path) {
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  if (place.isRoot || !place.found) return FsFailed(FsFailure::NotFound);
  if (!place.link && place.kind == EntryKind::Directory) return FsFailed(FsFailure::IsDirectory);
  // A link is removed itself, never what it leads to.
  r = fs_.Remove(JoinHost(place.dir, place.name));
  dirs_.Forget(place.dir);
  return r;
}

FsResult ServedTree::RenameFile(const char* oldPath, const char* newPath) {
  Place from;
  Place to;
  FsResult r = Locate(oldPath, from);
  if (!r.Ok()) return r;
  if (from.isRoot || !from.found) return FsFailed(FsFailure::NotFound);
  std::string source = JoinHost(from.dir, from.name);
  r = Locate(newPath, to);
  if (!r.Ok()) return r;
  // A new name that is an entry's name in any case, or its short name,
  // is taken.
  if (to.isRoot || to.found) return FsFailed(FsFailure::Exists);
  r = fs_.Rename(source, JoinHost(to.dir, to.name));
  dirs_.Forget(from.dir);
  dirs_.Forget(to.dir);
  return r;
}

FsResult ServedTree::MakeDirectory(const char* path) {
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  if (place.isRoot || place.found) return FsFailed(FsFailure::Exists);
  r = fs_.MakeDirectory(JoinHost(place.dir, place.name));
  dirs_.Forget(place.dir);
  return r;
}

FsResult ServedTree::StillNamed(std::FILE* f, const char* path) {
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok() || place.isRoot || !place.found) return FsFailed(FsFailure::Gone);
  bool named = false;
  r = fs_.StillNamed(f, Leads(place), named);
  if (!r.Ok()) return r;
  return named ? FsResult{} : FsFailed(FsFailure::Gone);
}

bool ServedTree::HostName(const char* path, char* out, std::size_t size) {
  Place place;
  if (size == 0 || !Locate(path, place).Ok() || place.isRoot || !place.found) return false;
  std::snprintf(out, size, "%s", place.name.c_str());
  return true;
}

FsResult ServedTree::SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) {
  std::int64_t when = 0;
  if (!FromFatStamp(fatDate, fatTime, when)) return FsFailed(FsFailure::InvalidValue);
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  if (place.isRoot || !place.found) return FsFailed(FsFailure::NotFound);
  r = fs_.SetModified(Leads(place), when);
  dirs_.Forget(place.dir);
  return r;
}

std::uint8_t ServedTree::Attributes(const HostEntry& entry) {
  std::uint8_t a = entry.kind == EntryKind::Directory ? 0x10 : entry.kind == EntryKind::File ? 0x20 : 0x04;
  if (!entry.writable) a |= 0x01;
  if (entry.name.size() > 1 && entry.name[0] == '.' && entry.name != "..") a |= 0x02;
  return a;
}

// The host's own conversion where it has one, else the portable one.
void ServedTree::FatStamp(std::int64_t modified, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  if (!fs_.FatStamp(modified, fatDate, fatTime)) ToFatStamp(modified, fatDate, fatTime);
}

const ServedEntry* ServedTree::StartSearch(const char* searchText) {
  EndSearch();
  const char* slash = std::strrchr(searchText, '\\');
  if (slash == nullptr || std::strcmp(slash + 1, "*.*") != 0) return nullptr;
  std::string dirText(searchText, slash);
  Place place;
  if (!Locate(dirText.c_str(), place).Ok()) return nullptr;
  std::string dir;
  if (place.isRoot) {
    dir = place.rootPath;
  } else if (place.found && place.kind == EntryKind::Directory) {
    dir = Leads(place);
  } else {
    return nullptr;
  }
  CachedDir* d = dirs_.Load(dir);
  if (d == nullptr) return nullptr;
  dirs_.AgeDetails(*d);
  fs_.ReadTimeZone();
  searchPath_ = dir;
  // The folder behind a drive letter stands for a drive's root, which has
  // no "." and ".." entries; every other directory lists them first.
  searchDotsLeft_ = place.isRoot && place.letterRoot ? 0 : 2;
  searchNext_ = 0;
  searchOpen_ = true;
  return NextSearch();
}

const ServedEntry* ServedTree::NextSearch() {
  if (!searchOpen_) return nullptr;
  // A directory dropped from the cache meanwhile ends its search.
  CachedDir* d = dirs_.Cached(searchPath_);
  if (searchDotsLeft_ > 0 && d != nullptr) {
    const char* name = searchDotsLeft_-- == 2 ? "." : "..";
    dots_ = ServedEntry{};
    dots_.host = d->self;
    dots_.host.name = name;
    dots_.host.kind = EntryKind::Directory;
    dots_.host.size = 0;
    dots_.listed = name;
    return &dots_;
  }
  while (d != nullptr && searchNext_ < d->entries.size()) {
    std::size_t at = searchNext_++;
    dirs_.NameUpTo(*d, at + 1);
    if (!dirs_.Described(*d, static_cast<int>(at))) continue;  // a link that leads out is not there
    return &d->entries[at];
  }
  EndSearch();
  return nullptr;
}

void ServedTree::EndSearch() {
  searchOpen_ = false;
  searchDotsLeft_ = 0;
  searchNext_ = 0;
}

}  // namespace comdrive
