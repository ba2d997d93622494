#include "files/served_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

namespace comdrive {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsLetterRoot(const char* root) { return IsLetter(root[0]) && root[1] == ':' && root[2] == '\0'; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int CaseCompare(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Listing order: without regard to case, then byte order.
bool ListedBefore(const std::string& a, const std::string& b) {
  int c = CaseCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

// A name the client may give for a new entry: no separators, no control
// bytes, no steps.
bool AcceptableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

void ToFat(std::int64_t seconds, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  int year = local != nullptr ? local->tm_year + 1900 : 1980;
  // The FAT format holds 1980 to 2107; other times are clamped to its ends.
  if (local == nullptr || year < 1980) {
    fatDate = (0 << 9) | (1 << 5) | 1;
    fatTime = 0;
    return;
  }
  if (year > 2107) {
    fatDate = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    fatTime = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  fatDate = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local->tm_mon + 1) << 5) | local->tm_mday);
  fatTime = static_cast<std::uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
}

std::uint32_t Attributes(EntryKind kind, bool writable, const std::string& name) {
  std::uint32_t a = kind == EntryKind::Directory ? 0x10 : kind == EntryKind::File ? 0x20 : 0x04;
  if (!writable) a |= 0x01;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= 0x02;
  return a;
}

int ErrorNumber(FsFailure failure) {
  switch (failure) {
    case FsFailure::NotFound: return ENOENT;
    case FsFailure::Exists: return EEXIST;
    case FsFailure::NotDirectory: return ENOTDIR;
    case FsFailure::IsDirectory: return EISDIR;
    case FsFailure::NoSpace: return ENOSPC;
    case FsFailure::NoPermission: return EACCES;
    default: return EIO;
  }
}

}  // namespace

// errno carries the reason of a failure to the caller, as the system's own
// calls do.
bool ServedTree::Fail(FsFailure failure, int code) {
  errno = code != 0 ? code : ErrorNumber(failure);
  return false;
}

bool ServedTree::Fail(const FsResult& result) { return Fail(result.failure, result.code); }

void ServedTree::SetServedRoots(const char* const* roots, int count) {
  rootCount_ = count < kMaxRoots ? count : kMaxRoots;
  for (int i = 0; i < rootCount_; ++i) roots_[i] = Root{roots[i], "", false};
  cache_.clear();
  EndSearch();
}

// The host directory of a root: a letter's folder in the start directory,
// or the root's path, each component found in any case.
bool ServedTree::ResolveRoot(Root& root) {
  if (root.known) {
    HostEntry self;
    if (fs_.Stat(root.canonical, true, self).Ok() && self.kind == EntryKind::Directory) return true;
    root.known = false;  // it disappeared: look for it afresh
  }
  const char* text = root.text;
  if (text == nullptr || (text[0] != '\0' && text[1] == ':' && !IsLetterRoot(text))) return false;
  std::string host;
  std::vector<std::string> parts;
  if (IsLetterRoot(text)) {
    host = ".";
    parts.emplace_back(1, text[0]);
  } else {
    host = text[0] == '/' || text[0] == '\\' ? "/" : ".";
    std::string part;
    for (const char* p = text;; ++p) {
      if (*p == '/' || *p == '\\' || *p == '\0') {
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        if (*p == '\0') break;
      } else {
        part += *p;
      }
    }
  }
  for (const std::string& part : parts) {
    if (part == "..") {
      host = Join(host, "..");
      continue;
    }
    // The exact name first, else the first in byte order that matches
    // ignoring case.
    HostEntry e;
    if (!fs_.Stat(Join(host, part), false, e).Ok()) {
      std::vector<HostEntry> entries;
      DirStamp stamp;
      bool settled = false;
      if (!fs_.List(host, entries, stamp, settled).Ok()) return false;
      const HostEntry* best = nullptr;
      for (const HostEntry& c : entries) {
        if (CaseCompare(c.name, part) == 0 && (best == nullptr || c.name < best->name)) best = &c;
      }
      if (best == nullptr) return false;
      host = Join(host, best->name);
    } else {
      host = Join(host, part);
    }
  }
  std::string canonical;
  HostEntry self;
  if (!fs_.Canonical(host, canonical).Ok() || !fs_.Stat(canonical, true, self).Ok() ||
      self.kind != EntryKind::Directory) {
    return false;
  }
  root.canonical = canonical;
  root.known = true;
  return true;
}

const char* ServedTree::RootProblem(const char* root) {
  Root r{root, "", false};
  if (ResolveRoot(r)) return nullptr;
  if (IsLetterRoot(root)) {
    char other = static_cast<char>(root[0] ^ 0x20);
    std::snprintf(problem_, sizeof problem_, "folder ./%c (or ./%c) not found in the start directory", root[0], other);
  } else {
    std::snprintf(problem_, sizeof problem_, "%s: no such directory (found in any case)", root);
  }
  return problem_;
}

bool ServedTree::Confined(const std::string& canonical) {
  for (int i = 0; i < rootCount_; ++i) {
    Root& root = roots_[i];
    if (root.text == nullptr || !ResolveRoot(root)) continue;
    const std::string& r = root.canonical;
    if (canonical == r) return true;
    std::string prefix = r == "/" ? r : r + "/";
    if (canonical.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

ServedTree::Dir* ServedTree::Cached(const std::string& path) {
  for (Dir& d : cache_) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

void ServedTree::Forget(const std::string& dir) {
  cache_.erase(std::remove_if(cache_.begin(), cache_.end(), [&](const Dir& d) { return d.path == dir; }),
               cache_.end());
}

// Listed names, decided in byte order of the host names so that the outcome
// does not depend on the order the host hands them out: a valid short name
// is kept unless an earlier name equals it ignoring case; every other entry
// gets its alias, in a later round where that collides.
void ServedTree::AssignShortNames(Dir& dir) {
  std::vector<int> order(dir.entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return dir.entries[a].name < dir.entries[b].name; });
  // Every host name counts as taken, so that no alias equals one.
  std::unordered_set<std::string> taken;
  taken.reserve(order.size() * 2);
  std::vector<int> aliased;
  for (int i : order) {
    Entry& e = dir.entries[i];
    bool firstOfItsCase = taken.insert(UpperAscii(e.name)).second;
    if (firstOfItsCase && IsValidShortName(e.name)) {
      e.listed = e.name;
    } else {
      aliased.push_back(i);
    }
  }
  for (int i : aliased) {
    Entry& e = dir.entries[i];
    for (int round = 0;; ++round) {
      std::string alias = MakeAlias(e.name, round);
      if (taken.insert(alias).second) {
        e.listed = alias;
        break;
      }
    }
  }
}

ServedTree::Dir* ServedTree::LoadDir(const std::string& path) {
  HostEntry self;
  DirStamp stamp;
  if (!fs_.Stat(path, true, self, &stamp).Ok() || self.kind != EntryKind::Directory) return nullptr;
  Dir* cached = Cached(path);
  if (cached != nullptr && cached->settled && cached->stamp == stamp) {
    cached->lastUse = ++useCounter_;
    return cached;
  }
  Dir fresh;
  fresh.path = path;
  std::vector<HostEntry> found;
  if (!fs_.List(path, found, fresh.stamp, fresh.settled).Ok()) return nullptr;
  fresh.self = self;
  fresh.entries.reserve(found.size());
  for (HostEntry& h : found) {
    Entry e;
    e.name = std::move(h.name);
    e.kind = h.kind;
    e.size = h.size;
    e.modified = h.modified;
    e.writable = h.writable;
    if (h.kind == EntryKind::Link) {
      // What a link leads to must lie inside a served root.
      e.link = true;
      HostEntry target;
      e.reachable = fs_.Canonical(Join(path, e.name), e.target).Ok() && Confined(e.target) &&
                    fs_.Stat(e.target, true, target).Ok();
      if (e.reachable) {
        e.kind = target.kind;
        e.size = target.size;
        e.modified = target.modified;
        e.writable = target.writable;
      }
    }
    fresh.entries.push_back(std::move(e));
  }
  AssignShortNames(fresh);
  std::sort(fresh.entries.begin(), fresh.entries.end(),
            [](const Entry& a, const Entry& b) { return ListedBefore(a.name, b.name); });
  for (std::size_t i = 0; i < fresh.entries.size(); ++i) {
    const Entry& e = fresh.entries[i];
    fresh.byName.emplace(e.name, static_cast<int>(i));
    fresh.byListed.emplace(UpperAscii(e.listed), static_cast<int>(i));
  }
  // Of names equal ignoring case, the first in byte order answers.
  for (std::size_t i = 0; i < fresh.entries.size(); ++i) {
    const Entry& e = fresh.entries[i];
    auto [at, added] = fresh.byUpperName.emplace(UpperAscii(e.name), static_cast<int>(i));
    if (!added && e.name < fresh.entries[static_cast<std::size_t>(at->second)].name) at->second = static_cast<int>(i);
  }
  fresh.lastUse = ++useCounter_;
  if (cached != nullptr) {
    *cached = std::move(fresh);
    return cached;
  }
  if (cache_.size() >= kCachedDirs) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                   [](const Dir& a, const Dir& b) { return a.lastUse < b.lastUse; });
    // The directory being searched stays; another one goes.
    if (searchOpen_ && oldest->path == searchPath_) EndSearch();
    *oldest = std::move(fresh);
    return &*oldest;
  }
  cache_.push_back(std::move(fresh));
  return &cache_.back();
}

// The entry a component names: its exact host name, else a host name equal
// to it ignoring case (the first in byte order), else its short name.
const ServedTree::Entry* ServedTree::Find(Dir& dir, const std::string& component, bool& blocked) {
  blocked = false;
  int index = -1;
  auto exact = dir.byName.find(component);
  if (exact != dir.byName.end()) {
    index = exact->second;
  } else {
    std::string upper = UpperAscii(component);
    auto named = dir.byUpperName.find(upper);
    if (named != dir.byUpperName.end()) {
      index = named->second;
    } else {
      auto listed = dir.byListed.find(upper);
      if (listed != dir.byListed.end()) index = listed->second;
    }
  }
  if (index < 0) return nullptr;
  const Entry& e = dir.entries[static_cast<std::size_t>(index)];
  // A link that leads out of the roots is not there, and its name cannot be
  // taken by a new entry either.
  blocked = !e.reachable;
  return e.reachable ? &e : nullptr;
}

bool ServedTree::Locate(const char* path, Place& place) {
  // The served root the path begins with; the longest one wins.
  int best = -1;
  std::size_t bestLength = 0;
  for (int i = 0; i < rootCount_; ++i) {
    const char* text = roots_[i].text;
    if (text == nullptr || std::strcmp(text, "?:") == 0) continue;
    std::size_t n = std::strlen(text);
    if (std::strncmp(path, text, n) != 0 || (path[n] != '\0' && path[n] != '\\')) continue;
    if (best < 0 || n > bestLength) {
      best = i;
      bestLength = n;
    }
  }
  // An empty root stands for the start directory; its paths are relative.
  bool relative = path[0] != '\\' && !(path[0] != '\0' && path[1] == ':');
  for (int i = 0; i < rootCount_ && best < 0 && relative; ++i) {
    if (roots_[i].text != nullptr && roots_[i].text[0] == '\0') best = i;
  }
  if (best < 0 || !ResolveRoot(roots_[best])) return Fail(FsFailure::NotFound, ENOENT);
  // The components after the root, ".." folded in; a step above the root
  // leads nowhere.
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path + bestLength;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (part == "..") {
        if (parts.empty()) return Fail(FsFailure::NotFound, ENOENT);
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        if (!AcceptableName(part)) return Fail(FsFailure::NotFound, ENOENT);
        parts.push_back(part);
      }
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  place = Place{};
  place.letterRoot = IsLetterRoot(roots_[best].text);
  std::string dir = roots_[best].canonical;
  if (parts.empty()) {
    place.isRoot = true;
    place.rootPath = dir;
    return true;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Dir* d = LoadDir(dir);
    bool blocked = false;
    const Entry* e = d != nullptr ? Find(*d, parts[i], blocked) : nullptr;
    if (e == nullptr) return Fail(FsFailure::NotFound, ENOENT);
    if (e->kind != EntryKind::Directory) return Fail(FsFailure::NotDirectory, ENOTDIR);
    dir = e->link ? e->target : Join(dir, e->name);
  }
  Dir* d = LoadDir(dir);
  if (d == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  place.dir = dir;
  bool blocked = false;
  place.entry = Find(*d, parts.back(), blocked);
  if (blocked) return Fail(FsFailure::NotFound, ENOENT);
  place.name = place.entry != nullptr ? place.entry->name : parts.back();
  return true;
}

std::FILE* ServedTree::OpenFile(const char* path, bool forWrite) {
  Place place;
  if (!Locate(path, place)) return nullptr;
  if (place.isRoot) {
    Fail(FsFailure::IsDirectory, EISDIR);
    return nullptr;
  }
  if (place.entry == nullptr && !forWrite) {
    Fail(FsFailure::NotFound, ENOENT);
    return nullptr;
  }
  if (place.entry != nullptr && place.entry->kind != EntryKind::File) {
    Fail(place.entry->kind == EntryKind::Directory ? FsFailure::IsDirectory : FsFailure::NoPermission, 0);
    return nullptr;
  }
  std::string host = place.entry != nullptr && place.entry->link ? place.entry->target : Join(place.dir, place.name);
  std::FILE* f = nullptr;
  FsResult r = fs_.OpenFile(host, forWrite, f);
  if (forWrite && place.entry == nullptr) Forget(place.dir);
  if (!r.Ok()) Fail(r);
  return f;
}

bool ServedTree::RemoveFile(const char* path) {
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || place.entry == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  if (!place.entry->link && place.entry->kind == EntryKind::Directory) return Fail(FsFailure::IsDirectory, EISDIR);
  // A link is removed itself, never what it leads to.
  FsResult r = fs_.Remove(Join(place.dir, place.name));
  Forget(place.dir);
  return r.Ok() || Fail(r);
}

bool ServedTree::RenameFile(const char* oldPath, const char* newPath) {
  Place from;
  Place to;
  if (!Locate(oldPath, from)) return false;
  if (from.isRoot || from.entry == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  std::string source = Join(from.dir, from.name);
  if (!Locate(newPath, to)) return false;
  if (to.isRoot) return Fail(FsFailure::Exists, EEXIST);
  // A new name that is an entry's name in any case, or its short name,
  // is taken.
  if (to.entry != nullptr) return Fail(FsFailure::Exists, EEXIST);
  FsResult r = fs_.Rename(source, Join(to.dir, to.name));
  Forget(from.dir);
  Forget(to.dir);
  return r.Ok() || Fail(r);
}

bool ServedTree::MakeDirectory(const char* path) {
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || place.entry != nullptr) return Fail(FsFailure::Exists, EEXIST);
  FsResult r = fs_.MakeDirectory(Join(place.dir, place.name));
  Forget(place.dir);
  return r.Ok() || Fail(r);
}

bool ServedTree::SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) {
  std::tm t{};
  t.tm_year = 80 + (fatDate >> 9);
  t.tm_mon = ((fatDate >> 5) & 0x0F) - 1;
  t.tm_mday = fatDate & 0x1F;
  t.tm_hour = fatTime >> 11;
  t.tm_min = (fatTime >> 5) & 0x3F;
  t.tm_sec = (fatTime & 0x1F) * 2;
  t.tm_isdst = -1;
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 58) {
    return Fail(FsFailure::Other, EINVAL);
  }
  std::tm check = t;
  std::time_t when = std::mktime(&check);
  // mktime folds 31 April into 1 May; such a stamp is no date.
  if (when == static_cast<std::time_t>(-1) || check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon) {
    return Fail(FsFailure::Other, EINVAL);
  }
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || place.entry == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  std::string host = place.entry->link ? place.entry->target : Join(place.dir, place.name);
  FsResult r = fs_.SetModified(host, static_cast<std::int64_t>(when));
  Forget(place.dir);
  return r.Ok() || Fail(r);
}

void ServedTree::FillEntry(const Entry& e, HostDirEntry& out) const {
  std::snprintf(out.name, sizeof out.name, "%s", e.listed.c_str());
  out.attributes = Attributes(e.kind, e.writable, e.name);
  ToFat(e.modified, out.fatDate, out.fatTime);
  out.sizeLow = static_cast<std::uint32_t>(e.size);
}

void ServedTree::FillDots(const char* name, HostDirEntry& out) const {
  const Dir* d = nullptr;
  for (const Dir& c : cache_) {
    if (c.path == searchPath_) d = &c;
  }
  std::snprintf(out.name, sizeof out.name, "%s", name);
  out.attributes = Attributes(EntryKind::Directory, d != nullptr && d->self.writable, name);
  ToFat(d != nullptr ? d->self.modified : 0, out.fatDate, out.fatTime);
  out.sizeLow = 0;
}

bool ServedTree::StartSearch(const char* searchText, HostDirEntry& entry) {
  EndSearch();
  const char* slash = std::strrchr(searchText, '\\');
  if (slash == nullptr || std::strcmp(slash + 1, "*.*") != 0) return Fail(FsFailure::NotFound, ENOENT);
  std::string dirText(searchText, slash);
  Place place;
  if (!Locate(dirText.c_str(), place)) return false;
  std::string dir;
  if (place.isRoot) {
    dir = place.rootPath;
  } else if (place.entry != nullptr && place.entry->kind == EntryKind::Directory) {
    dir = place.entry->link ? place.entry->target : Join(place.dir, place.name);
  } else {
    return Fail(FsFailure::NotFound, ENOENT);
  }
  if (LoadDir(dir) == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  searchPath_ = dir;
  // The folder behind a drive letter stands for a drive's root, which has
  // no "." and ".." entries; every other directory lists them first.
  searchDotsLeft_ = place.isRoot && place.letterRoot ? 0 : 2;
  searchNext_ = 0;
  searchOpen_ = true;
  return NextSearch(entry);
}

bool ServedTree::NextSearch(HostDirEntry& entry) {
  if (!searchOpen_) return false;
  if (searchDotsLeft_ > 0) {
    FillDots(searchDotsLeft_-- == 2 ? "." : "..", entry);
    return true;
  }
  Dir* d = Cached(searchPath_);
  while (d != nullptr && searchNext_ < d->entries.size()) {
    const Entry& e = d->entries[searchNext_++];
    if (!e.reachable) continue;  // a link that leads out is not there
    FillEntry(e, entry);
    return true;
  }
  EndSearch();
  return false;
}

void ServedTree::EndSearch() {
  searchOpen_ = false;
  searchDotsLeft_ = 0;
  searchNext_ = 0;
}

}  // namespace comdrive
