#include "files/served_tree.h"

#include "files/fat_time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// A name the client may give for a new entry: no separators, no control
// bytes, no steps.
bool AcceptableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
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
  for (int i = 0; i < rootCount_; ++i) roots_[i] = Root{roots[i], nullptr, "", "", false};
  cache_.clear();
  EndSearch();
}

void ServedTree::SetHostRoots(const char* const* paths, int count) {
  for (int i = 0; i < rootCount_; ++i) {
    roots_[i].host = i < count ? &paths[i] : nullptr;
    roots_[i].known = false;
  }
}

// The host directory of a root: a letter's folder in the start directory,
// or the root's path, each component found in any case.
bool ServedTree::ResolveRoot(Root& root) {
  // The path as the user gave it where there is one, else the root's text.
  const char* text = root.host != nullptr && *root.host != nullptr ? *root.host : root.text;
  if (root.known && (text == nullptr || root.resolvedText != text)) root.known = false;
  if (root.known) {
    HostEntry self;
    if (fs_.Stat(root.canonical, true, self).Ok() && self.kind == EntryKind::Directory) return true;
    root.known = false;  // it disappeared: look for it afresh
  }
  if (text == nullptr) return false;
  std::size_t absolute = IsLetterRoot(text) ? 0 : fs_.AbsolutePrefix(text);
  // "X:" alone is a letter's folder; "X:" with more is a host path only
  // where the host's absolute paths begin so.
  if (absolute == 0 && text[0] != '\0' && text[1] == ':' && !IsLetterRoot(text)) return false;
  std::string host;
  std::vector<std::string> parts;
  if (IsLetterRoot(text)) {
    host.assign(1, '.');
    parts.emplace_back(1, text[0]);
  } else {
    host = absolute > 0 ? std::string(text, absolute) : std::string(1, '.');
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    std::string part;
    for (const char* p = text + absolute;; ++p) {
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
  root.resolvedText = text;
  root.known = true;
  return true;
}

const char* ServedTree::RootProblem(const char* root) {
  Root r{root, nullptr, "", "", false};
  if (ResolveRoot(r)) return nullptr;
  if (IsLetterRoot(root)) {
    char other = static_cast<char>(root[0] ^ 0x20);
    std::snprintf(problem_, sizeof problem_, "folder ./%c (or ./%c) not found in the start directory", root[0], other);
  } else {
    std::snprintf(problem_, sizeof problem_, "%s: no such directory (nor one whose name differs only in case)", root);
  }
  return problem_;
}

bool ServedTree::Confined(const std::string& canonical) {
  for (int i = 0; i < rootCount_; ++i) {
    Root& root = roots_[i];
    if (root.text == nullptr || !ResolveRoot(root)) continue;
    const std::string& r = root.canonical;
    if (canonical == r) return true;
    std::string prefix = r.back() == '/' ? r : r + "/";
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

// The first entry in listing order whose host name equals `name` ignoring
// case, as an index into hosts, or -1.
int ServedTree::FirstNamed(const Dir& dir, const std::string& name) {
  std::string upper = UpperAscii(name);
  auto it = std::lower_bound(dir.order.begin(), dir.order.end(), upper,
                             [&](int i, const std::string& u) { return dir.folded[static_cast<std::size_t>(i)] < u; });
  if (it == dir.order.end() || dir.folded[static_cast<std::size_t>(*it)] != upper) return -1;
  return *it;
}

// Listed names, given in listing order so that the outcome does not depend
// on the order the host hands the names out, nor on which are asked for
// first: a valid short name is kept unless an earlier name equals it
// ignoring case (the first in byte order keeps it); every other entry gets
// its alias, in a later round where that collides with any host name or an
// earlier alias.
bool ServedTree::NameUpTo(Dir& dir, std::size_t count) {
  for (; dir.named < count && dir.named < dir.order.size(); ++dir.named) {
    std::size_t at = dir.named;
    int i = dir.order[at];
    const std::string& name = dir.hosts[static_cast<std::size_t>(i)].name;
    bool first = at == 0 || dir.folded[static_cast<std::size_t>(dir.order[at - 1])] != dir.folded[static_cast<std::size_t>(i)];
    if (first && IsValidShortName(name) && !IsDeviceName(name)) {
      dir.listed[static_cast<std::size_t>(i)] = name;
      continue;
    }
    // The file system's own short name where it keeps one: the host answers
    // to it too, and other programs show it.
    const std::string& own = dir.hosts[static_cast<std::size_t>(i)].shortName;
    if (!own.empty() && IsValidShortName(own) && !IsDeviceName(own) && dir.byAlias.emplace(UpperAscii(own), i).second) {
      dir.listed[static_cast<std::size_t>(i)] = own;
      continue;
    }
    // A few hashed forms, then numbered ones: a folder of any number of
    // names with one stem and extension ends. Only a host name with a tilde
    // can equal an alias.
    auto take = [&](std::string alias) {
      if (dir.tildeNames.count(alias) != 0 || !dir.byAlias.emplace(alias, i).second) return false;
      dir.listed[static_cast<std::size_t>(i)] = std::move(alias);
      return true;
    };
    bool given = false;
    for (int round = 0; round < kHashedRounds && !given; ++round) given = take(MakeAlias(name, round));
    while (!given) given = take(MakeCountedAlias(name, dir.counted++));
    if ((at & 1023) == 1023 && StopAsked()) {
      ++dir.named;
      return false;
    }
  }
  return true;
}

bool ServedTree::StopAsked() { return probe_ != nullptr && probe_->StopNow(); }

ServedTree::Dir* ServedTree::LoadDir(const std::string& path) {
  HostEntry self;
  DirStamp stamp;
  // Every path loaded here has its links resolved: one that is a link now
  // was swapped in since, and is not followed.
  if (!fs_.Stat(path, false, self, &stamp).Ok() || self.kind != EntryKind::Directory) return nullptr;
  Dir* cached = Cached(path);
  if (cached != nullptr && cached->settled && cached->stamp == stamp) {
    cached->lastUse = ++useCounter_;
    return cached;
  }
  Dir fresh;
  fresh.path = path;
  if (!fs_.List(path, fresh.hosts, fresh.stamp, fresh.settled).Ok()) return nullptr;
  fresh.self = self;
  std::size_t n = fresh.hosts.size();
  fresh.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) fresh.order[i] = static_cast<int>(i);
  // Upper-cased once, so that ordering and lookups compare plain bytes.
  fresh.folded.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    fresh.folded[i] = UpperAscii(fresh.hosts[i].name);
    if (fresh.folded[i].size() < kShortNameSize && fresh.folded[i].find('~') != std::string::npos) {
      fresh.tildeNames.insert(fresh.folded[i]);
    }
    // The file system's short names are taken before any alias is made.
    if (!fresh.hosts[i].shortName.empty()) fresh.tildeNames.insert(UpperAscii(fresh.hosts[i].shortName));
  }
  fresh.byAlias.reserve(n);
  std::sort(fresh.order.begin(), fresh.order.end(), [&](int a, int b) {
    const std::string& fa = fresh.folded[static_cast<std::size_t>(a)];
    const std::string& fb = fresh.folded[static_cast<std::size_t>(b)];
    int c = fa.compare(fb);
    return c != 0 ? c < 0 : fresh.hosts[static_cast<std::size_t>(a)].name < fresh.hosts[static_cast<std::size_t>(b)].name;
  });
  fresh.listed.resize(n);
  fresh.link.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (fresh.hosts[i].kind == EntryKind::Link) fresh.link[i] = 1;
  }
  fresh.lastUse = ++useCounter_;
  fresh.detailsRead = std::chrono::steady_clock::now();
  if (cached != nullptr) {
    *cached = std::move(fresh);
    return cached;
  }
  if (cache_.size() >= kCachedDirs) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                   [](const Dir& a, const Dir& b) { return a.lastUse < b.lastUse; });
    // The directory being searched goes with its search.
    if (searchOpen_ && oldest->path == searchPath_) EndSearch();
    *oldest = std::move(fresh);
    return &*oldest;
  }
  cache_.push_back(std::move(fresh));
  return &cache_.back();
}

// What a link leads to must lie inside a served root. It is decided at every
// use, against the tree as it is then: a folder on the way to the target
// can be renamed or replaced without the folder that holds the link
// changing, so a target worked out earlier proves nothing now.
bool ServedTree::Reachable(Dir& dir, int index) {
  std::size_t i = static_cast<std::size_t>(index);
  if (dir.link[i] == 0) return true;
  HostEntry& h = dir.hosts[i];
  std::string target;
  HostEntry led;
  bool inside = fs_.Canonical(Join(dir.path, h.name), target).Ok() && Confined(target) &&
                fs_.Stat(target, true, led).Ok();
  if (!inside) {
    dir.targets.erase(index);
    return false;
  }
  h.kind = led.kind;
  h.size = led.size;
  h.modified = led.modified;
  h.writable = led.writable;
  h.described = true;
  dir.targets[index] = std::move(target);
  return true;
}

bool ServedTree::Described(Dir& dir, int index) {
  if (!Reachable(dir, index)) return false;
  HostEntry& h = dir.hosts[static_cast<std::size_t>(index)];
  if (h.described) return true;
  HostEntry full;
  // A link's details are those of what it leads to (it was found inside).
  bool link = dir.link[static_cast<std::size_t>(index)] != 0;
  if (!fs_.Stat(Join(dir.path, h.name), link, full).Ok()) return false;  // gone meanwhile
  h.size = full.size;
  h.modified = full.modified;
  h.writable = full.writable;
  h.described = true;
  return true;
}

// The entry a component names: its exact host name, else a host name equal
// to it ignoring case (the first in byte order), else its alias. -1: none.
int ServedTree::Find(Dir& dir, const std::string& component, bool& blocked) {
  blocked = false;
  // A DOS client that sends a device name means its own device; no host
  // entry answers to it, and none is made under it.
  if (IsDeviceName(component)) {
    blocked = true;
    return -1;
  }
  int index = FirstNamed(dir, component);
  if (index >= 0) {
    // Of case twins the exact name answers, else the first in byte order.
    auto at = std::find(dir.order.begin(), dir.order.end(), index);
    const std::string& folded = dir.folded[static_cast<std::size_t>(index)];
    for (; at != dir.order.end() && dir.folded[static_cast<std::size_t>(*at)] == folded; ++at) {
      if (dir.hosts[static_cast<std::size_t>(*at)].name == component) index = *at;
    }
  } else {
    if (!NameUpTo(dir, dir.order.size())) return -1;
    auto alias = dir.byAlias.find(UpperAscii(component));
    if (alias != dir.byAlias.end()) index = alias->second;
  }
  if (index < 0) return -1;
  // A link that leads out of the roots is not there, and its name cannot be
  // taken by a new entry either.
  if (!Reachable(dir, index)) {
    blocked = true;
    return -1;
  }
  return index;
}

// The host path of what a located entry is: a link's target, else the
// entry in its folder.
std::string ServedTree::Leads(const Place& place) {
  return place.found && place.link ? place.target : Join(place.dir, place.name);
}

bool ServedTree::Locate(const char* path, Place& place) {
  // The served root the path begins with; the longest one wins.
  int best = -1;
  std::size_t bestLength = 0;
  for (int i = 0; i < rootCount_; ++i) {
    const char* text = roots_[i].text;
    if (text == nullptr || std::strcmp(text, "?:") == 0) continue;
    std::size_t n = std::strlen(text);
    // A root given with a separator at its end ("D:\\DOS\\") is the same root
    // as without it: its paths go on right after that separator.
    bool separatorEnd = n > 0 && (text[n - 1] == '\\' || text[n - 1] == '/');
    if (std::strncmp(path, text, n) != 0 || (!separatorEnd && path[n] != '\0' && path[n] != '\\')) continue;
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
    int e = d != nullptr ? Find(*d, parts[i], blocked) : -1;
    if (e < 0) return Fail(FsFailure::NotFound, ENOENT);
    const HostEntry& h = d->hosts[static_cast<std::size_t>(e)];
    if (h.kind != EntryKind::Directory) return Fail(FsFailure::NotDirectory, ENOTDIR);
    dir = d->link[static_cast<std::size_t>(e)] ? d->targets[e] : Join(dir, h.name);
  }
  Dir* d = LoadDir(dir);
  if (d == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  place.dir = dir;
  bool blocked = false;
  int e = Find(*d, parts.back(), blocked);
  if (blocked) return Fail(FsFailure::NotFound, ENOENT);
  place.found = e >= 0;
  place.name = parts.back();
  if (place.found) {
    const HostEntry& h = d->hosts[static_cast<std::size_t>(e)];
    place.name = h.name;
    place.kind = h.kind;
    place.link = d->link[static_cast<std::size_t>(e)] != 0;
    if (place.link) place.target = d->targets[e];
  }
  return true;
}

std::FILE* ServedTree::OpenFile(const char* path, bool forWrite) {
  Place place;
  if (!Locate(path, place)) return nullptr;
  if (place.isRoot) {
    Fail(FsFailure::IsDirectory, EISDIR);
    return nullptr;
  }
  if (!place.found && !forWrite) {
    Fail(FsFailure::NotFound, ENOENT);
    return nullptr;
  }
  if (place.found && place.kind != EntryKind::File) {
    Fail(place.kind == EntryKind::Directory ? FsFailure::IsDirectory : FsFailure::NoPermission, 0);
    return nullptr;
  }
  std::string host = Leads(place);
  std::FILE* f = nullptr;
  FsResult r = fs_.OpenFile(host, forWrite, f);
  if (forWrite && !place.found) Forget(place.dir);
  if (!r.Ok()) Fail(r);
  return f;
}

bool ServedTree::RemoveFile(const char* path) {
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || !place.found) return Fail(FsFailure::NotFound, ENOENT);
  if (!place.link && place.kind == EntryKind::Directory) return Fail(FsFailure::IsDirectory, EISDIR);
  // A link is removed itself, never what it leads to.
  FsResult r = fs_.Remove(Join(place.dir, place.name));
  Forget(place.dir);
  return r.Ok() || Fail(r);
}

bool ServedTree::RenameFile(const char* oldPath, const char* newPath) {
  Place from;
  Place to;
  if (!Locate(oldPath, from)) return false;
  if (from.isRoot || !from.found) return Fail(FsFailure::NotFound, ENOENT);
  std::string source = Join(from.dir, from.name);
  if (!Locate(newPath, to)) return false;
  if (to.isRoot) return Fail(FsFailure::Exists, EEXIST);
  // A new name that is an entry's name in any case, or its short name,
  // is taken.
  if (to.found) return Fail(FsFailure::Exists, EEXIST);
  FsResult r = fs_.Rename(source, Join(to.dir, to.name));
  Forget(from.dir);
  Forget(to.dir);
  return r.Ok() || Fail(r);
}

bool ServedTree::MakeDirectory(const char* path) {
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || place.found) return Fail(FsFailure::Exists, EEXIST);
  FsResult r = fs_.MakeDirectory(Join(place.dir, place.name));
  Forget(place.dir);
  return r.Ok() || Fail(r);
}

bool ServedTree::StillNamed(std::FILE* f, const char* path) {
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || !place.found) return Fail(FsFailure::NotFound, ENOENT);
  std::string host = Leads(place);
  bool named = false;
  FsResult r = fs_.StillNamed(f, host, named);
  if (!r.Ok()) return Fail(r);
  return named || Fail(FsFailure::NotFound, ENOENT);
}

bool ServedTree::HostName(const char* path, char* out, std::size_t size) {
  Place place;
  if (size == 0 || !Locate(path, place) || place.isRoot || !place.found) return false;
  std::snprintf(out, size, "%s", place.name.c_str());
  return true;
}

bool ServedTree::SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) {
  std::int64_t when = 0;
  if (!FromFatStamp(fatDate, fatTime, when)) return Fail(FsFailure::Other, EINVAL);
  Place place;
  if (!Locate(path, place)) return false;
  if (place.isRoot || !place.found) return Fail(FsFailure::NotFound, ENOENT);
  std::string host = Leads(place);
  FsResult r = fs_.SetModified(host, when);
  Forget(place.dir);
  return r.Ok() || Fail(r);
}

// The host's own conversion where it has one, else the portable one.
void ServedTree::FatFields(std::int64_t modified, HostDirEntry& out) const {
  if (!fs_.FatStamp(modified, out.fatDate, out.fatTime)) ToFatStamp(modified, out.fatDate, out.fatTime);
}

void ServedTree::FillEntry(const Dir& dir, int index, HostDirEntry& out) const {
  const HostEntry& h = dir.hosts[static_cast<std::size_t>(index)];
  std::snprintf(out.name, sizeof out.name, "%s", dir.listed[static_cast<std::size_t>(index)].c_str());
  out.attributes = Attributes(h.kind, h.writable, h.name);
  FatFields(h.modified, out);
  // A directory has no size of its own on FAT (nor on Windows); the block
  // size a POSIX system reports is no size of its content.
  out.sizeLow = h.kind == EntryKind::Directory ? 0 : static_cast<std::uint32_t>(h.size);
}

void ServedTree::FillDots(const char* name, HostDirEntry& out) const {
  const Dir* d = nullptr;
  for (const Dir& c : cache_) {
    if (c.path == searchPath_) d = &c;
  }
  std::snprintf(out.name, sizeof out.name, "%s", name);
  out.attributes = Attributes(EntryKind::Directory, d != nullptr && d->self.writable, name);
  FatFields(d != nullptr ? d->self.modified : 0, out);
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
  } else if (place.found && place.kind == EntryKind::Directory) {
    dir = Leads(place);
  } else {
    return Fail(FsFailure::NotFound, ENOENT);
  }
  Dir* d = LoadDir(dir);
  if (d == nullptr) return Fail(FsFailure::NotFound, ENOENT);
  auto now = std::chrono::steady_clock::now();
  if (now - d->detailsRead >= kDetailsLifetime) {
    for (HostEntry& h : d->hosts) h.described = false;
    d->detailsRead = now;
  }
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
  while (d != nullptr && searchNext_ < d->order.size()) {
    std::size_t at = searchNext_++;
    NameUpTo(*d, at + 1);
    int index = d->order[at];
    if (!Described(*d, index)) continue;  // a link that leads out is not there
    FillEntry(*d, index, entry);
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
