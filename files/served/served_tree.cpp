/*
 * Carries out the client's file, folder and search requests by turning each path into a held host
 * folder plus one entry name and acting on that pair. Locate does the turning through the cached
 * directories, while Follow and WalkExact resolve links and accept only targets inside a served
 * root. Enter keeps the folders opened on the way in held_, and the resulting Spots point into it.
 * Requests that add, remove or replace a name hand their outcome to Changed, which patches or
 * drops the cached listing. A search lives on between calls as an index into a cached directory:
 * StartSearch sets it up, NextSearch moves it on, and SetRoots ends it.
 */
#include "files/served/served_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "wire/crc32.h"
#include "wire/fat_time.h"
#include "files/served/host_paths.h"

namespace comdrive {

namespace {

// A name the client may give for a new entry: no separators, no control
// bytes, no steps.
bool AcceptableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The bytes are taken as unsigned so that code page characters from 0x80 up pass; as signed
  // values they would be negative and fall under the control byte test.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Links followed in one lookup before it is given up, as the kernel does.
constexpr int kMostLinks = 40;

}  // namespace

// Cached directories and the search position belong to the former roots, so both are dropped. Only
// a pointer to the table is kept, so it must outlive its use here.
void ServedTree::SetRoots(const DriveTable& drives) {
  drives_ = &drives;
  roots_.Serve(drives);
  dirs_.Clear();
  EndSearch();
}

// The part the root takes is the drive table's own text and is copied untouched. Past it each byte
// is converted alone, as one character of the client's code page, and a byte the page cannot
// convert stays as it is. Where no root matches, the whole text is converted.
std::string ServedTree::HostSpelling(const char* text) const {
  std::size_t rootLength = 0;
  if (roots_.Match(text, rootLength) < 0) rootLength = 0;
  std::string spelled(text, rootLength);
  std::string one;
  for (const char* p = text + rootLength; *p != '\0'; ++p) {
    if (dirs_.Page().ToHost(std::string(1, *p), one)) {
      spelled += one;
    } else {
      spelled += *p;
    }
  }
  return spelled;
}

// Decides by the text of the path alone, without asking the host. A path under no root passes here
// and fails in Locate instead.
FsResult ServedTree::MayChange(const char* path) const {
  std::size_t length = 0;
  int slot = roots_.Match(path, length);
  if (drives_ != nullptr && slot >= 0 && drives_->Slot(slot).readOnly) return FsFailed(FsFailure::ReadOnlyDrive);
  return FsResult{};
}

const char* ServedTree::Describe(const FsResult& result) {
  switch (result.failure) {
    case FsFailure::Gone: return "the file is gone (it, or its folder, was removed or renamed while open)";
    case FsFailure::NoSlot: return "all 10 file slots are in use";
    case FsFailure::Differs: return "the finished file is not what the client sent (its CRC-32 or size differs)";
    case FsFailure::ReadOnlyDrive: return "the drive is lent for reading only (--read-only)";
    case FsFailure::TooLarge: return "4 GiB or more, past the largest file a DOS client can count (4 GiB - 1 bytes)";
    default: return fs_.Describe(result);
  }
}

// An empty name marks a Spot that is the folder itself, so its path is already whole.
std::string ServedTree::Spot::Joined() const { return name.empty() ? path : JoinHost(path, name); }

// The pointer returned goes into held_ (or is the Spot's own folder when the name is empty), so it
// is good only as long as that folder stays held. Null means the folder could not be opened.
const Folder* ServedTree::Enter(const Spot& spot) {
  if (spot.name.empty()) return spot.folder;
  Folder f;
  if (!fs_.OpenFolder(*spot.folder, spot.name, f).Ok()) return nullptr;
  held_.push_back(std::move(f));
  return &held_.back();
}

// Moves `at` and `atPath` on together, since the cache is keyed by the path of the folder being
// read. After a failed open `at` is null, so a caller must stop on failure.
FsResult ServedTree::Step(const Spot& spot, const Folder*& at, std::string& atPath) {
  if (spot.entry.kind != EntryKind::Directory) return FsFailed(FsFailure::NotDirectory);
  at = Enter(spot);
  if (at == nullptr) return FsFailed(FsFailure::NotFound);
  atPath = spot.Joined();
  return FsResult{};
}

// `hops` is shared by the whole lookup: WalkExact comes back here for each link it meets and
// passes the same count on. Links that lead to each other therefore end in NotFound at the 41st
// step instead of recursing without end.
FsResult ServedTree::Follow(const Folder& folder, const std::string& path, const std::string& name, Spot& end,
                            int& hops) {
  if (++hops > kMostLinks) return FsFailed(FsFailure::NotFound);
  std::string text;
  FsResult r = fs_.LinkTarget(folder, name, text);
  if (!r.Ok() || text.empty()) return FsFailed(FsFailure::NotFound);
  // Where it leads, as a host path with its steps folded: the folders walked
  // so far are real ones, so a step back is the folder's own parent.
  std::size_t prefix = fs_.AbsolutePrefix(text.c_str());
  // A relative target starts from the folder the link lies in. A link in /srv/c/bin to ../tools
  // gives /srv/c/bin/../tools, which the loop below folds to /srv/c/tools.
  std::string whole = prefix > 0 ? text : JoinHost(path, text);
  prefix = fs_.AbsolutePrefix(whole.c_str());
  std::string normal = whole.substr(0, prefix);
  std::vector<std::string> parts;
  std::string part;
  // The index runs one past the last byte so that the final component is closed like the others.
  // Doubled separators give empty parts, which are dropped, and a ".." with nothing left to take
  // back stays at the top.
  for (std::size_t i = prefix; i <= whole.size(); ++i) {
    if (i == whole.size() || whole[i] == '/') {
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += whole[i];
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) normal += (i > 0 ? "/" : "") + parts[i];
  std::size_t rootLength = 0;
  // The folded path is what counts: a target that climbs out of a root and back in is judged by
  // where it ends. It may also lie in another served root than the link does.
  int slot = roots_.Within(normal, rootLength);
  const ServedRoots::Held* root = slot >= 0 ? roots_.Resolve(slot) : nullptr;
  if (root == nullptr) return FsFailed(FsFailure::NotFound);
  // The components past the root's own path, walked from its held folder.
  std::vector<std::string> rest;
  part.clear();
  // Starting right behind the root, the separator there only yields an empty part. With the root
  // /srv/c (6 bytes) and /srv/c/tools, `rest` is just "tools"; a target that is the root itself
  // leaves `rest` empty.
  for (std::size_t i = rootLength; i <= normal.size(); ++i) {
    if (i == normal.size() || normal[i] == '/') {
      if (!part.empty()) rest.push_back(part);
      part.clear();
    } else {
      part += normal[i];
    }
  }
  return WalkExact(root->folder, root->canonical, rest, end, hops);
}

// Link targets are in the host's spelling, so each name is asked of the host exactly, without the
// cache, the code page or the aliases that Locate goes through. Links on the way, the last part
// included, are resolved too, so on success `end` is never a link.
FsResult ServedTree::WalkExact(const Folder& folder, const std::string& path, const std::vector<std::string>& parts,
                               Spot& end, int& hops) {
  const Folder* at = &folder;
  std::string atPath = path;
  if (parts.empty()) {
    DirStamp stamp;
    end = Spot{at, atPath, std::string(), HostEntry{}};
    return fs_.StatFolder(*at, end.entry, stamp);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    HostEntry e;
    if (!fs_.Stat(*at, parts[i], e).Ok()) return FsFailed(FsFailure::NotFound);
    Spot here{at, atPath, parts[i], e};
    if (e.kind == EntryKind::Link) {
      // On success `here` becomes the link's end, so Step goes on with the target's real path.
      // This keeps `atPath` free of links, which the folding of ".." in Follow relies on.
      FsResult r = Follow(*at, atPath, parts[i], here, hops);
      if (!r.Ok()) return r;
    }
    if (i + 1 == parts.size()) {
      end = std::move(here);
      return FsResult{};
    }
    FsResult r = Step(here, at, atPath);
    if (!r.Ok()) return r;
  }
  return FsFailed(FsFailure::NotFound);
}

// Success with `found` false means that only the last component is missing: its folder is there,
// and place.at holds the name a new entry would get. A gap earlier in the path, a device name or a
// link leading nowhere fails outright. place.at is the entry itself and place.leads what it ends
// at; they differ only for links.
FsResult ServedTree::Locate(const char* path, Place& place) {
  std::size_t rootLength = 0;
  int slot = roots_.Match(path, rootLength);
  const ServedRoots::Held* root = slot >= 0 ? roots_.Resolve(slot) : nullptr;
  if (root == nullptr) return FsFailed(FsFailure::NotFound);
  // The components after the root, ".." folded in; a step above the root
  // leads nowhere.
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path + rootLength;; ++p) {
    if (*p == '\\' || *p == '\0') {
      // Steps are folded in the text before any folder is read, so in A\..\B the folder A need not
      // exist.
      if (part == "..") {
        if (parts.empty()) return FsFailed(FsFailure::NotFound);
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        // Only a backslash divides a client's path, so a '/' inside a component comes to this test
        // and is refused before the host sees it.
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
  const Folder* at = &root->folder;
  std::string atPath = root->canonical;
  int hops = 0;
  if (parts.empty()) {
    place.isRoot = true;
    place.found = true;
    DirStamp stamp;
    // A root has no name within a parent folder here, so at.name stays empty; callers test isRoot
    // before they use the name.
    place.at = Spot{at, atPath, std::string(), HostEntry{}};
    FsResult r = fs_.StatFolder(*at, place.at.entry, stamp);
    place.leads = place.at;
    return r;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    CachedDir* d = dirs_.Load(*at, atPath);
    if (d == nullptr) return FsFailed(FsFailure::NotFound);
    // The component as the host spells it: its bytes are characters of the
    // client's code page.
    std::string host;
    if (!dirs_.Page().ToHost(parts[i], host)) return FsFailed(FsFailure::NotFound);
    bool blocked = false;
    int e = dirs_.Find(*d, host, dirs_.KeyOf(parts[i]), blocked);
    bool last = i + 1 == parts.size();
    if (blocked || (e < 0 && !last)) return FsFailed(FsFailure::NotFound);
    if (e < 0) {
      place.at = Spot{at, atPath, host, HostEntry{}};
      place.leads = place.at;
      return FsResult{};
    }
    const ServedEntry& entry = d->entries[static_cast<std::size_t>(e)];
    // Copied out of the cache, because the Place outlives this turn and a later Load or Patch may
    // replace or shift the entries.
    Spot here{at, atPath, entry.host.name, entry.host};
    Spot leads = here;
    // A link that leads outside the roots, or nowhere, is not there, and its
    // name cannot be taken by a new entry either.
    if (entry.link && !Follow(*at, atPath, entry.host.name, leads, hops).Ok()) return FsFailed(FsFailure::NotFound);
    if (last) {
      place.at = std::move(here);
      place.leads = std::move(leads);
      place.found = true;
      return FsResult{};
    }
    // The walk goes on from where the link ends, so a folder reached through a link shares its
    // cached copy with the same folder reached directly.
    FsResult r = Step(leads, at, atPath);
    if (!r.Ok()) return r;
  }
  return FsFailed(FsFailure::NotFound);
}

// Tells the link's own name, not its target's. The string is left alone when there is nothing to
// tell, which is why callers clear it first.
void ServedTree::TellHostName(const Place& place, std::string* hostName) {
  if (hostName != nullptr && place.found && !place.isRoot) *hostName = place.at.name;
}

// A whole lookup for the name alone, used once a request has been refused or has failed. That
// outcome is already settled, so a failure here is dropped.
void ServedTree::LookUpHostName(const char* path, std::string* hostName) {
  if (hostName == nullptr) return;
  Holding holding(held_);
  Place place;
  if (Locate(path, place).Ok()) TellHostName(place, hostName);
}

// Only OpenFor::Writing may make a file; the other modes need it to exist. The open goes to
// place.leads, so a link is read and written through, while the name told is the link's own.
FsResult ServedTree::OpenFile(const char* path, OpenFor mode, std::FILE*& out, std::string* hostName) {
  if (hostName != nullptr) hostName->clear();
  if (mode != OpenFor::Reading) {
    if (FsResult r = MayChange(path); !r.Ok()) return r;
  }
  out = nullptr;
  const bool forWrite = mode == OpenFor::Writing;
  Holding holding(held_);
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  TellHostName(place, hostName);
  if (place.isRoot) return FsFailed(FsFailure::IsDirectory);
  if (!place.found && !forWrite) return FsFailed(FsFailure::NotFound);
  const Spot& target = place.leads;
  if (place.found && target.entry.kind != EntryKind::File) {
    return FsFailed(target.entry.kind == EntryKind::Directory ? FsFailure::IsDirectory : FsFailure::NoPermission);
  }
  r = fs_.OpenFile(*target.folder, target.name, mode, out);
  // Opening a file that exists adds no name, so the cached folder is touched only for a new one. A
  // failed `r` is passed on too, so that Changed can drop the copy.
  if (forWrite && !place.found) Changed(place.at, nullptr, EntryKind::File, r);
  // A file made here has the name it was made under.
  if (hostName != nullptr && r.Ok() && !place.found) *hostName = place.at.name;
  return r;
}

FsResult ServedTree::RemoveFile(const char* path, std::string* hostName) {
  if (hostName != nullptr) hostName->clear();
  // A refused request still tells which host entry its path meant.
  if (FsResult r = MayChange(path); !r.Ok()) {
    LookUpHostName(path, hostName);
    return r;
  }
  Holding holding(held_);
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  TellHostName(place, hostName);
  if (place.isRoot || !place.found) return FsFailed(FsFailure::NotFound);
  if (place.at.entry.kind == EntryKind::Directory) return FsFailed(FsFailure::IsDirectory);
  // A link is removed itself, never what it leads to.
  r = fs_.Remove(*place.at.folder, place.at.name);
  Changed(place.at, &place.at, EntryKind::Other, r);
  return r;
}

FsResult ServedTree::RenameFile(const char* oldPath, const char* newPath, std::string* hostName) {
  if (hostName != nullptr) hostName->clear();
  FsResult may = MayChange(oldPath);
  if (may.Ok()) may = MayChange(newPath);
  if (!may.Ok()) {
    LookUpHostName(oldPath, hostName);
    return may;
  }
  // One Holding spans both lookups, because Move uses the folder pointers in `from` after `to` has
  // been located.
  Holding holding(held_);
  Place from;
  Place to;
  FsResult r = Locate(oldPath, from);
  if (!r.Ok()) return r;
  TellHostName(from, hostName);
  if (from.isRoot || !from.found) return FsFailed(FsFailure::NotFound);
  // An entry also stands in the way of a new spelling of its own name: renaming A.TXT to a.txt
  // finds A.TXT and ends in Exists.
  r = Locate(newPath, to);
  if (!r.Ok()) return r;
  // A new name that is an entry's name in any case, or its short name,
  // is taken.
  if (to.isRoot || to.found) return FsFailed(FsFailure::Exists);
  return Move(from, to);
}

// `at` gives the folder to patch and the name made there. `gone` must lie in that same folder on
// success, since only its name is passed on; a move between folders therefore takes two calls.
// EntryKind::Other stands for "nothing was made".
void ServedTree::Changed(const Spot& at, const Spot* gone, EntryKind made, const FsResult& outcome) {
  // A failure may have changed the folder halfway: it is read again.
  if (!outcome.Ok()) {
    dirs_.Forget(at.path);
    if (gone != nullptr) dirs_.Forget(gone->path);
    return;
  }
  const std::string* removed = gone != nullptr ? &gone->name : nullptr;
  if (made == EntryKind::Other) {
    dirs_.Patch(*at.folder, at.path, removed, nullptr);
    return;
  }
  // Only the name and kind are known here; size, date and access are left for Described to read.
  HostEntry entry;
  entry.name = at.name;
  entry.kind = made;
  dirs_.Patch(*at.folder, at.path, removed, &entry);
}

// Renames the entry itself, so a link moves as a link. Within one folder the old and new names go
// into a single patch; otherwise each folder's copy gets its own.
FsResult ServedTree::Move(const Place& from, const Place& to) {
  FsResult r = fs_.Rename(*from.at.folder, from.at.name, *to.at.folder, to.at.name);
  if (from.at.path == to.at.path) {
    Changed(to.at, &from.at, from.at.entry.kind, r);
  } else {
    Changed(from.at, &from.at, EntryKind::Other, r);
    Changed(to.at, nullptr, from.at.entry.kind, r);
  }
  return r;
}

// With a check given, the whole file is read back and must match in both CRC-32 and size before it
// may take another file's place. Without one, being there as a file is enough.
FsResult ServedTree::LocateFinished(const char* fromPath, const FileCheck* check, Place& from) {
  FsResult r = Locate(fromPath, from);
  if (!r.Ok()) return r;
  if (from.isRoot || !from.found) return FsFailed(FsFailure::NotFound);
  if (from.at.entry.kind != EntryKind::File) return FsFailed(FsFailure::IsDirectory);
  if (check == nullptr) return r;
  // Read back as it lies on the disk, through the entry itself.
  std::FILE* f = nullptr;
  r = fs_.OpenFile(*from.at.folder, from.at.name, OpenFor::Reading, f);
  if (!r.Ok()) return r;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint8_t piece[4096];
  FsResult read;
  // `n` starts at 1 only to enter the loop; after that it is the count just read, and 0 ends it.
  // When reads come back full, 5000 bytes arrive as 4096, 904 and then 0.
  for (std::size_t n = 1; n > 0 && read.Ok();) {
    read = fs_.ReadData(f, piece, sizeof piece, n);
    crc = Crc32(piece, n, crc);
    size += n;
  }
  // Closed ahead of both tests below, so neither a failed read nor a mismatch leaves the file
  // open.
  fs_.CloseData(f);
  if (!read.Ok()) return read;
  if (crc != check->crc || size != check->size) return FsFailed(FsFailure::Differs);
  return FsResult{};
}

// An existing target is replaced through to.leads: where the name is a link, the file it leads to
// gets the new content and the link stays.
FsResult ServedTree::PutInPlace(const Place& from, const Place& to) {
  if (!to.found) {
    // Nothing of that name (in any case, nor an alias): the file takes the
    // name as it is, never over an entry that appeared meanwhile.
    return Move(from, to);
  }
  if (to.isRoot || to.leads.entry.kind == EntryKind::Directory) return FsFailed(FsFailure::IsDirectory);
  if (to.leads.entry.kind != EntryKind::File || to.leads.name.empty()) return FsFailed(FsFailure::NoPermission);
  // Asked of the host again, since the entry in `to` may come from an older cached listing. On
  // POSIX systems renaming over a read-only file needs only the folder's permission, so the file's
  // own write access has to be tested here.
  HostEntry now;
  FsResult r = fs_.Stat(*to.leads.folder, to.leads.name, now);
  if (!r.Ok()) return r;
  if (!now.writable) return FsFailed(FsFailure::NoPermission);
  r = fs_.Replace(*from.at.folder, from.at.name, *to.leads.folder, to.leads.name);
  // The folder that gains the file is the target's, which for a link may be another one than to.at
  // names.
  if (from.at.path == to.leads.path) {
    Changed(to.leads, &from.at, EntryKind::File, r);
  } else {
    Changed(from.at, &from.at, EntryKind::Other, r);
    Changed(to.leads, nullptr, EntryKind::File, r);
  }
  return r;
}

FsResult ServedTree::ReplaceFile(const char* fromPath, const char* toPath, const FileCheck* check,
                                 std::string* hostName) {
  if (hostName != nullptr) hostName->clear();
  FsResult may = MayChange(fromPath);
  if (may.Ok()) may = MayChange(toPath);
  if (!may.Ok()) {
    LookUpHostName(toPath, hostName);
    return may;
  }
  FsResult r;
  {
    // The block ends this Holding before LookUpHostName below makes its own on held_. Once the
    // source has passed, every way out returns from inside.
    Holding holding(held_);
    Place from;
    Place to;
    r = LocateFinished(fromPath, check, from);
    if (r.Ok()) {
      r = Locate(toPath, to);
      if (!r.Ok()) return r;
      TellHostName(to, hostName);
      return PutInPlace(from, to);
    }
  }
  // The finished file was not taken: the place it was for is still named.
  LookUpHostName(toPath, hostName);
  return r;
}

const char* ServedTree::HostNameProblem(const std::string& name) const {
  if (!AcceptableName(name) || name.find_first_of("*?") != std::string::npos) {
    return "no name for a new entry (empty, a step, or holding a separator, a ':', a wildcard or a control byte)";
  }
  // The limit counts bytes, not characters: 128 letters of two bytes each make 256 and are
  // refused.
  if (name.size() > 255) return "longer than 255 bytes";
  return fs_.NewNameProblem(name);
}

// The folder is found by the client's path, the last name by its host spelling. The result has the
// form Locate gives, so PutInPlace and Changed take it alike, with `found` false for a free name.
FsResult ServedTree::LocateByHostName(const char* folderPath, const std::string& hostName, Place& to) {
  Place dir;
  FsResult r = Locate(folderPath, dir);
  if (!r.Ok()) return r;
  if (!dir.found) return FsFailed(FsFailure::NotFound);
  const Folder* folder = dir.at.folder;
  std::string path = dir.at.path;
  if (!dir.isRoot) {
    // Entered through dir.leads, so the folder may itself be reached by a link. A root is already
    // an open folder and needs no step.
    r = Step(dir.leads, folder, path);
    if (!r.Ok()) return r;
  }
  // The name exactly as given: a long name has no alias to be found by.
  HostEntry there;
  FsResult st = fs_.Stat(*folder, hostName, there);
  // Only NotFound means the name is free; taking another failure for that could lead to writing
  // where something already lies.
  if (!st.Ok() && st.failure != FsFailure::NotFound) return st;
  to = Place{};
  to.at = Spot{folder, path, hostName, st.Ok() ? there : HostEntry{}};
  to.found = st.Ok();
  to.leads = to.at;
  // A link of that name is left alone: which file it leads to is the
  // host's business, not a copy's.
  if (to.found && there.kind == EntryKind::Link) return FsFailed(FsFailure::NoPermission);
  return FsResult{};
}

FsResult ServedTree::ReplaceByHostName(const char* fromPath, const char* folderPath, const std::string& hostName,
                                       const FileCheck* check) {
  if (FsResult r = MayChange(fromPath); !r.Ok()) return r;
  if (FsResult r = MayChange(folderPath); !r.Ok()) return r;
  // Tested before LocateFinished, which may read the whole source file.
  if (HostNameProblem(hostName) != nullptr) return FsFailed(FsFailure::InvalidValue);
  Holding holding(held_);
  Place from;
  Place to;
  FsResult r = LocateFinished(fromPath, check, from);
  if (!r.Ok()) return r;
  r = LocateByHostName(folderPath, hostName, to);
  if (!r.Ok()) return r;
  return PutInPlace(from, to);
}

FsResult ServedTree::MakeDirectoryByHostName(const char* folderPath, const std::string& hostName) {
  if (FsResult r = MayChange(folderPath); !r.Ok()) return r;
  if (HostNameProblem(hostName) != nullptr) return FsFailed(FsFailure::InvalidValue);
  Holding holding(held_);
  Place place;
  FsResult r = LocateByHostName(folderPath, hostName, place);
  if (!r.Ok()) return r;
  if (place.found) return FsFailed(FsFailure::Exists);
  r = fs_.MakeDirectory(*place.at.folder, place.at.name);
  Changed(place.at, nullptr, EntryKind::Directory, r);
  return r;
}

FsResult ServedTree::MakeDirectory(const char* path) {
  if (FsResult r = MayChange(path); !r.Ok()) return r;
  Holding holding(held_);
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  // `found` covers aliases as well, so a directory cannot be made under the short name another
  // entry is listed by.
  if (place.isRoot || place.found) return FsFailed(FsFailure::Exists);
  r = fs_.MakeDirectory(*place.at.folder, place.at.name);
  Changed(place.at, nullptr, EntryKind::Directory, r);
  return r;
}

FsResult ServedTree::RemoveDirectory(const char* path) {
  if (FsResult r = MayChange(path); !r.Ok()) return r;
  Holding holding(held_);
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok()) return r;
  if (place.isRoot) return FsFailed(FsFailure::NoPermission);
  if (!place.found) return FsFailed(FsFailure::NotFound);
  // at.entry describes a link itself, so a link to a directory ends in NotDirectory here;
  // RemoveFile is the call that takes links away.
  if (place.at.entry.kind != EntryKind::Directory) return FsFailed(FsFailure::NotDirectory);
  r = fs_.RemoveFolder(*place.at.folder, place.at.name);
  Changed(place.at, &place.at, EntryKind::Other, r);
  return r;
}

// Looks the path up afresh and asks the host whether the open file is still the one under that
// name. Any failure to find the path counts as Gone, while an error from the comparison itself is
// passed on.
FsResult ServedTree::StillNamed(std::FILE* f, const char* path) {
  Holding holding(held_);
  Place place;
  FsResult r = Locate(path, place);
  if (!r.Ok() || place.isRoot || !place.found || place.leads.name.empty()) return FsFailed(FsFailure::Gone);
  bool named = false;
  r = fs_.StillNamed(f, *place.leads.folder, place.leads.name, named);
  if (!r.Ok()) return r;
  return named ? FsResult{} : FsFailed(FsFailure::Gone);
}

// `size` includes the closing zero byte; a longer name is cut to fit and still returns true. On
// false nothing is written to `out`.
bool ServedTree::HostName(const char* path, char* out, std::size_t size) {
  Holding holding(held_);
  Place place;
  if (size == 0 || !Locate(path, place).Ok() || place.isRoot || !place.found) return false;
  std::snprintf(out, size, "%s", place.at.name.c_str());
  return true;
}

// A stamp that makes no date is refused before the file is touched. Details are aged in every
// cached folder, because the open file does not tell which one it lies in.
FsResult ServedTree::SetFileStamp(std::FILE* f, std::uint16_t fatDate, std::uint16_t fatTime) {
  std::int64_t when = 0;
  if (!FromFatStamp(fatDate, fatTime, when)) return FsFailed(FsFailure::InvalidValue);
  FsResult r = fs_.SetModified(f, when);
  // A listing after this shows the new date.
  dirs_.AgeAll();
  return r;
}

// These are the DOS attribute bits: 0x10 directory, 0x20 archive, 0x04 system, 0x02 hidden, 0x01
// read-only. A file named .profile that cannot be written gives 0x20 + 0x02 + 0x01 = 0x23. The
// steps "." and ".." are kept from counting as hidden.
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

// `from` is how many entries to pass over, "." and ".." included. On a null answer searchFailure_
// tells the cases apart: it stays Ok where the path leads to no directory or no entry is left, and
// is set where the folder cannot be opened or read.
const ServedEntry* ServedTree::StartSearch(const char* dirPath, std::size_t from) {
  EndSearch();
  searchFailure_ = FsResult{};
  Holding holding(held_);
  Place place;
  if (!Locate(dirPath, place).Ok() || !place.found || place.leads.entry.kind != EntryKind::Directory) {
    return nullptr;
  }
  const Folder* folder = Enter(place.leads);
  if (folder == nullptr) {
    searchFailure_ = FsFailed(FsFailure::NoPermission);
    return nullptr;
  }
  std::string path = place.leads.Joined();
  CachedDir* d = dirs_.Load(*folder, path);
  if (d == nullptr) {
    // The folder is there and cannot be read: why, for the log (this costs
    // a second read only when the first failed).
    std::vector<HostEntry> entries;
    DirStamp stamp;
    bool settled = false;
    searchFailure_ = fs_.List(*folder, entries, stamp, settled);
    if (searchFailure_.Ok()) searchFailure_ = FsFailed(FsFailure::Other);
    return nullptr;
  }
  dirs_.AgeDetails(*d);
  fs_.ReadTimeZone();
  // The search keeps its folder, and those on the way to it, held.
  searchHeld_.swap(held_);
  held_.clear();
  searchFolder_ = folder;
  searchPath_ = path;
  // The folder behind a drive letter stands for a drive's root, which has
  // no "." and ".." entries; every other directory lists them first.
  searchDots_ = place.isRoot && place.letterRoot ? 0 : 2;
  // The dots are skipped first, then real entries. With two dots, from = 5 leaves none of them and
  // starts at entry 3, and from = 1 starts at ".."; under a letter root, from = 5 starts at entry
  // 5. A start past the end is held to the end, so the search closes at once.
  std::size_t skipped = from < static_cast<std::size_t>(searchDots_) ? from : static_cast<std::size_t>(searchDots_);
  searchDotsLeft_ = searchDots_ - static_cast<int>(skipped);
  searchNext_ = std::min(from - skipped, d->entries.size());
  searchOpen_ = true;
  return NextSearch();
}

// The position is an index, and the directory is looked up again on each call, since its copy may
// have been patched or replaced in between. The entry returned lies in the cache or in dots_ or
// linkSeen_, which later calls overwrite, so it must be used before the next one.
const ServedEntry* ServedTree::NextSearch() {
  if (!searchOpen_) return nullptr;
  // A directory dropped from the cache meanwhile ends its search.
  CachedDir* d = dirs_.Cached(searchPath_);
  if (searchDotsLeft_ > 0 && d != nullptr) {
    // The count runs 2, 1: "." is given at 2 and ".." at 1.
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
    // Names are given in listing order, so naming up to this entry is enough and a large folder's
    // cost is spread over the calls.
    dirs_.NameUpTo(*d, at + 1);
    const ServedEntry& entry = d->entries[at];
    if (!entry.link) {
      if (!dirs_.Described(*d, *searchFolder_, static_cast<int>(at))) continue;  // gone meanwhile
      return &d->entries[at];
    }
    // A link is listed as what it leads to, and not at all where that lies
    // outside the roots: decided now, against the tree as it is.
    Holding holding(held_);
    Spot end;
    int hops = 0;
    if (!Follow(*searchFolder_, searchPath_, entry.host.name, end, hops).Ok()) continue;
    // Filled in on a copy, so the cached entry remains a link and is resolved anew next time. The
    // name and short name stay the link's own.
    linkSeen_ = entry;
    linkSeen_.host.kind = end.entry.kind;
    linkSeen_.host.size = end.entry.size;
    linkSeen_.host.modified = end.entry.modified;
    linkSeen_.host.writable = end.entry.writable;
    linkSeen_.host.described = true;
    return &linkSeen_;
  }
  EndSearch();
  return nullptr;
}

// searchFolder_ may point into searchHeld_, so the two are given up together. searchFailure_ is
// left as it is, so the reason can still be read afterwards.
void ServedTree::EndSearch() {
  searchOpen_ = false;
  searchDots_ = 0;
  searchDotsLeft_ = 0;
  searchNext_ = 0;
  searchFolder_ = nullptr;
  searchHeld_.clear();
}

}  // namespace comdrive
