// The directories of the served tree as read from the host, kept while
// they are unchanged, and the names the client sees in them: a valid short
// name as it is, else the file system's own short name or an alias made
// for it. Links are kept as links: where one leads is the served tree's to
// decide, at each use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/clock.h"
#include "platform/file_primitives.h"
#include "wire/code_page.h"

namespace comdrive {

// Asked now and then during a long computation (naming a folder of many
// thousand entries): true when the server is to end, so it stops at once.
class StopProbe {
 public:
  virtual ~StopProbe() = default;
  virtual bool StopNow() = 0;
};

// One entry of a directory: the host's entry as it gave it, with what the
// served tree adds worked out when first needed, since a listing shows only
// some entries and a lookup needs only one.
struct ServedEntry {
  HostEntry host;        // a link's fields become those of its target once looked at
  // The key names are compared by without regard to case: the name in the
  // client's code page, upper-cased as DOS does; a name the code page cannot
  // spell has a key no client name can equal (it is reached by its alias).
  std::string folded;
  std::string listed;    // the short name the client sees, once named
  bool link = false;
};

struct CachedDir {
  std::string path;  // canonical
  DirStamp stamp;
  bool settled = false;
  HostEntry self;  // the directory's own entry, for "." and ".."
  // In listing order: without regard to case, then byte order.
  std::vector<ServedEntry> entries;
  std::size_t named = 0;                          // entries named so far, from the first
  std::unordered_map<std::string, int> byAlias;   // aliases given so far
  std::uint32_t counted = 0;                      // numbered aliases tried so far
  // Upper-cased names an alias must not take: host names that look like
  // one, the file system's short names.
  std::unordered_set<std::string> tildeNames;
  std::uint64_t lastUse = 0;
  // Patched for the server's own changes since it was read: kept while they
  // go on, and read afresh once they have paused (another program's change
  // in the same tick of the folder's clock shows then).
  bool patched = false;
  long long patchedAtMs = 0;
  // When the details (size, date, access) were read. A file can change in
  // place without its directory changing, so a listing reads them again
  // once they are older than kDetailsLifetime, as network file systems
  // keep attributes for a moment: listings in quick succession cost no
  // call per entry. Milliseconds on the cache's clock.
  long long detailsReadMs = kLongAgo;

  static constexpr long long kLongAgo = std::numeric_limits<long long>::min() / 2;
};

class DirCache {
 public:
  DirCache(FilePrimitives& fs, Clock& clock) : fs_(fs), clock_(clock), page_(CodePage::Find(437)) {
    dirs_.reserve(kCachedDirs);
  }
  // The code page the client names files in; what is kept is read again.
  void SetCodePage(const CodePage& page) {
    page_ = &page;
    Clear();
  }
  const CodePage& Page() const { return *page_; }
  // The key a client's name (in its code page's bytes) is compared by.
  std::string KeyOf(const std::string& dosName) const { return page_->Upper(dosName); }

  void WatchStop(StopProbe* probe) { probe_ = probe; }
  void Clear() { dirs_.clear(); }

  // The held folder `dir`, whose canonical path is `path`, read afresh
  // unless the copy kept under that path is settled and the folder is that
  // same one, unchanged; nullptr when it cannot be read.
  CachedDir* Load(const Folder& dir, const std::string& path);
  // The kept copy, without looking at the host; nullptr when none is kept.
  CachedDir* Cached(const std::string& path);
  void Forget(const std::string& path);
  // After the server itself changed the held folder `dir` (kept under
  // `path`): the entry `removed` (if any) is gone and `added` (if any) came,
  // so the copy is patched rather than read again, which in a folder of
  // thousands of entries would cost each new file the whole folder.
  void Patch(const Folder& dir, const std::string& path, const std::string* removed, const HostEntry* added);

  // The entry a component names: `host` is the component as the host spells
  // it, `key` its KeyOf. Its exact host name, else a host name equal to it
  // ignoring case (the first in byte order), else its alias.
  // -1: none; `blocked` when the name may not be used at all (a device
  // name).
  int Find(CachedDir& dir, const std::string& host, const std::string& key, bool& blocked);
  // Names the entries up to `count`; false when a stop request cut it short.
  bool NameUpTo(CachedDir& dir, std::size_t count);
  // The size, date and access of an entry that is no link, read from the
  // held folder `held` the entry is in when not known; false when it went.
  bool Described(CachedDir& dir, const Folder& held, int index);
  // Before a listing: details older than their lifetime are read again.
  void AgeDetails(CachedDir& dir);
  // Every kept detail is read again at the next listing (a file was stamped).
  void AgeAll() {
    for (CachedDir& d : dirs_) d.detailsReadMs = CachedDir::kLongAgo;
  }

 private:
  static int FirstNamed(const CachedDir& dir, const std::string& upper);
  // The key a host name is sorted and compared by.
  std::string Folded(const std::string& hostName) const;
  bool StopAsked() { return probe_ != nullptr && probe_->StopNow(); }

  // Hashed alias forms tried before numbered ones.
  static constexpr int kHashedRounds = 8;
  static constexpr long long kDetailsLifetimeMs = 1000;
  static constexpr std::size_t kCachedDirs = 8;
  static constexpr long long kPatchedLifetimeMs = 200;

  long long NowMs() { return MsOf(clock_.Now()); }

  FilePrimitives& fs_;
  Clock& clock_;
  const CodePage* page_;
  StopProbe* probe_ = nullptr;
  std::vector<CachedDir> dirs_;
  std::uint64_t useCounter_ = 0;
};

}  // namespace comdrive
