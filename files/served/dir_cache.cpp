#include "files/served/dir_cache.h"

#include <algorithm>

#include "files/short_names.h"

namespace comdrive {

CachedDir* DirCache::Cached(const std::string& path) {
  for (CachedDir& d : dirs_) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

void DirCache::Forget(const std::string& path) {
  dirs_.erase(std::remove_if(dirs_.begin(), dirs_.end(), [&](const CachedDir& d) { return d.path == path; }),
              dirs_.end());
}

CachedDir* DirCache::Load(const Folder& dir, const std::string& path) {
  HostEntry self;
  DirStamp stamp;
  // The stamp holds the folder's identity: another folder put in its place
  // under the same path is read afresh.
  if (!fs_.StatFolder(dir, self, stamp).Ok() || self.kind != EntryKind::Directory) return nullptr;
  CachedDir* cached = Cached(path);
  bool patchedNow = cached != nullptr && cached->patched &&
                    NowMs() - cached->patchedAtMs < kPatchedLifetimeMs;
  if (cached != nullptr && (cached->settled || patchedNow) && cached->stamp == stamp) {
    cached->lastUse = ++useCounter_;
    return cached;
  }
  CachedDir fresh;
  fresh.path = path;
  std::vector<HostEntry> hosts;
  if (!fs_.List(dir, hosts, fresh.stamp, fresh.settled).Ok()) return nullptr;
  fresh.self = self;
  std::size_t n = hosts.size();
  // Upper-cased once, so that ordering and lookups compare plain bytes.
  std::vector<std::string> folded(n);
  for (std::size_t i = 0; i < n; ++i) {
    folded[i] = Folded(hosts[i].name);
    if (folded[i].size() < kShortNameSize && folded[i].find('~') != std::string::npos) {
      fresh.tildeNames.insert(folded[i]);
    }
    // The file system's short names are taken before any alias is made.
    if (!hosts[i].shortName.empty()) fresh.tildeNames.insert(UpperAscii(hosts[i].shortName));
  }
  // Sorted by index, and each entry made once in its place: an entry is
  // too large to be moved about by the sort in a folder of many thousand.
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    int c = folded[a].compare(folded[b]);
    return c != 0 ? c < 0 : hosts[a].name < hosts[b].name;
  });
  fresh.entries.reserve(n);
  for (std::uint32_t i : order) {
    bool link = hosts[i].kind == EntryKind::Link;
    fresh.entries.push_back(ServedEntry{std::move(hosts[i]), std::move(folded[i]), {}, link});
  }
  fresh.byAlias.reserve(fresh.entries.size());
  fresh.lastUse = ++useCounter_;
  fresh.detailsReadMs = NowMs();
  if (cached != nullptr) {
    *cached = std::move(fresh);
    return cached;
  }
  if (dirs_.size() >= kCachedDirs) {
    auto oldest = std::min_element(dirs_.begin(), dirs_.end(),
                                   [](const CachedDir& a, const CachedDir& b) { return a.lastUse < b.lastUse; });
    *oldest = std::move(fresh);
    return &*oldest;
  }
  dirs_.push_back(std::move(fresh));
  return &dirs_.back();
}

std::string DirCache::Folded(const std::string& hostName) const {
  std::string dos;
  return page_->ToDos(hostName, dos) ? page_->Upper(dos) : '\x01' + UpperAscii(hostName);
}

void DirCache::Patch(const Folder& dir, const std::string& path, const std::string* removed, const HostEntry* added) {
  CachedDir* d = Cached(path);
  if (d == nullptr) return;
  HostEntry self;
  DirStamp stamp;
  if (!fs_.StatFolder(dir, self, stamp).Ok()) {
    Forget(path);
    return;
  }
  auto before = [](const ServedEntry& e, const std::pair<const std::string&, const std::string&>& key) {
    int c = e.folded.compare(key.first);
    return c != 0 ? c < 0 : e.host.name < key.second;
  };
  if (removed != nullptr) {
    std::string folded = Folded(*removed);
    auto it = std::lower_bound(d->entries.begin(), d->entries.end(), std::pair<const std::string&, const std::string&>(folded, *removed), before);
    if (it != d->entries.end() && it->host.name == *removed) d->entries.erase(it);
  }
  if (added != nullptr) {
    std::string folded = Folded(added->name);
    auto it = std::lower_bound(d->entries.begin(), d->entries.end(), std::pair<const std::string&, const std::string&>(folded, added->name), before);
    if (it != d->entries.end() && it->host.name == added->name) {
      it->host = *added;  // there already (an entry written over): its details are read again
      it->link = added->kind == EntryKind::Link;
    } else {
      if (folded.size() < kShortNameSize && folded.find('~') != std::string::npos) d->tildeNames.insert(folded);
      d->entries.insert(it, ServedEntry{*added, std::move(folded), {}, added->kind == EntryKind::Link});
    }
  }
  // Names are given again from the first, as a fresh read would give them.
  for (ServedEntry& e : d->entries) e.listed.clear();
  d->named = 0;
  d->byAlias.clear();
  d->counted = 0;
  d->stamp = stamp;
  d->self = self;
  d->patched = true;
  d->patchedAtMs = NowMs();
}

// The first entry whose host name equals `upper` ignoring case, or -1.
int DirCache::FirstNamed(const CachedDir& dir, const std::string& upper) {
  auto it = std::lower_bound(dir.entries.begin(), dir.entries.end(), upper,
                             [](const ServedEntry& e, const std::string& u) { return e.folded < u; });
  if (it == dir.entries.end() || it->folded != upper) return -1;
  return static_cast<int>(it - dir.entries.begin());
}

// Listed names, given in listing order so that the outcome does not depend
// on the order the host hands the names out, nor on which are asked for
// first: a valid short name is kept unless an earlier name equals it
// ignoring case (the first in byte order keeps it); every other entry gets
// its alias, in a later round where that collides with any host name or an
// earlier alias.
bool DirCache::NameUpTo(CachedDir& dir, std::size_t count) {
  for (; dir.named < count && dir.named < dir.entries.size(); ++dir.named) {
    std::size_t at = dir.named;
    ServedEntry& e = dir.entries[at];
    const std::string& name = e.host.name;
    bool first = at == 0 || dir.entries[at - 1].folded != e.folded;
    // A name the code page spells, valid as a DOS name in it, is listed as
    // itself in the code page's bytes.
    std::string dos;
    if (first && page_->ToDos(name, dos) && IsValidDosName(dos) && !IsDeviceName(dos)) {
      e.listed = std::move(dos);
      continue;
    }
    int index = static_cast<int>(at);
    // The file system's own short name where it keeps one: the host answers
    // to it too, and other programs show it.
    const std::string& own = e.host.shortName;
    if (!own.empty() && IsValidShortName(own) && !IsDeviceName(own) && dir.byAlias.emplace(UpperAscii(own), index).second) {
      e.listed = own;
      continue;
    }
    // A few hashed forms, then numbered ones: a folder of any number of
    // names with one stem and extension ends. Only a host name with a tilde
    // can equal an alias.
    auto take = [&](std::string alias) {
      if (dir.tildeNames.count(alias) != 0 || !dir.byAlias.emplace(alias, index).second) return false;
      e.listed = std::move(alias);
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

bool DirCache::Described(CachedDir& dir, const Folder& held, int index) {
  ServedEntry& e = dir.entries[static_cast<std::size_t>(index)];
  if (e.host.described) return true;
  HostEntry full;
  if (!fs_.Stat(held, e.host.name, full).Ok()) return false;  // gone meanwhile
  e.host.size = full.size;
  e.host.modified = full.modified;
  e.host.writable = full.writable;
  e.host.described = true;
  return true;
}

void DirCache::AgeDetails(CachedDir& dir) {
  long long now = NowMs();
  if (now - dir.detailsReadMs < kDetailsLifetimeMs) return;
  for (ServedEntry& e : dir.entries) e.host.described = false;
  dir.detailsReadMs = now;
}

int DirCache::Find(CachedDir& dir, const std::string& component, const std::string& upper, bool& blocked) {
  blocked = false;
  // A DOS client that sends a device name means its own device; no host
  // entry answers to it, and none is made under it.
  if (IsDeviceName(component)) {
    blocked = true;
    return -1;
  }
  int index = FirstNamed(dir, upper);
  if (index >= 0) {
    // Of case twins the exact name answers, else the first in byte order.
    for (std::size_t at = static_cast<std::size_t>(index); at < dir.entries.size() && dir.entries[at].folded == upper;
         ++at) {
      if (dir.entries[at].host.name == component) index = static_cast<int>(at);
    }
  } else {
    if (!NameUpTo(dir, dir.entries.size())) return -1;
    auto alias = dir.byAlias.find(upper);
    if (alias != dir.byAlias.end()) index = alias->second;
  }
  return index;
}

}  // namespace comdrive
