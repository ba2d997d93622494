#include "files/served/served_roots.h"

#include <cstdio>
#include <utility>
#include <cstring>
#include <vector>

#include "files/served/host_paths.h"
#include "platform/process.h"

namespace comdrive {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsLetterRoot(const char* root) { return IsLetter(root[0]) && root[1] == ':' && root[2] == '\0'; }

}  // namespace

void ServedRoots::Serve(const DriveTable& drives) {
  drives_ = &drives;
  for (Found& f : found_) f = Found{};
}

const char* ServedRoots::Text(int slot) const {
  if (drives_ == nullptr || slot < 0 || slot >= kDriveCount || !drives_->Slot(slot).served) return nullptr;
  const char* given = drives_->Slot(slot).hostRoot;
  return given != nullptr ? given : drives_->Slot(slot).root;
}

std::string ServedRoots::HostText(int slot) const {
  const char* text = Text(slot);
  if (text == nullptr) return std::string();
  // "-rE:" is the whole drive E: where paths have drives, not a folder E.
  if (drives_->Slot(slot).hostRoot != nullptr && IsLetterRoot(text)) return std::string(text) + "\\";
  return text;
}

bool ServedRoots::LetterRoot(int slot) const {
  return drives_ != nullptr && slot >= 0 && slot < kDriveCount && drives_->Slot(slot).served &&
         IsLetterRoot(drives_->Slot(slot).root);
}

int ServedRoots::Match(const char* path, std::size_t& length) const {
  int best = -1;
  length = 0;
  if (drives_ == nullptr) return -1;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!drives_->Slot(i).served) continue;
    const char* text = drives_->Slot(i).root;
    std::size_t n = std::strlen(text);
    // A root given with a separator at its end ("D:\\DOS\\") is the same root
    // as without it: its paths go on right after that separator.
    bool separatorEnd = n > 0 && (text[n - 1] == '\\' || text[n - 1] == '/');
    if (std::strncmp(path, text, n) != 0 || (!separatorEnd && path[n] != '\0' && path[n] != '\\')) continue;
    if (best < 0 || n > length) {
      best = i;
      length = n;
    }
  }
  bool relative = path[0] != '\\' && !(path[0] != '\0' && path[1] == ':');
  for (int i = 0; i < kDriveCount && best < 0 && relative; ++i) {
    if (drives_->Slot(i).served && drives_->Slot(i).root[0] == '\0') best = i;
  }
  return best;
}

const ServedRoots::Held* ServedRoots::Resolve(int slot) {
  const char* text = Text(slot);
  if (text == nullptr) return nullptr;
  Found& f = found_[slot];
  if (f.known && f.text != text) f.known = false;
  long long now = MsOf(clock_.Now());
  if (f.known) {
    HostEntry self;
    DirStamp held;
    if (!fs_.StatFolder(f.held.folder, self, held).Ok()) {
      f.known = false;  // it disappeared: look for it afresh
      f.lost = true;
      Tell(slot, "names no folder now (the one served was removed); served empty until it does");
    } else if (now >= f.checkedMs && now - f.checkedMs < kRootLookMs) {
      return &f.held;
    } else {
      // The drive is what its path names: a folder renamed away and made
      // anew under the name is served from then on, the old one no more.
      f.checkedMs = now;
      Held again;
      std::string failedAt;
      DirStamp named;
      if (!Find(HostText(slot).c_str(), again, failedAt).Ok() || !fs_.StatFolder(again.folder, self, named).Ok()) {
        f.known = false;
        f.lost = true;
        Tell(slot, "names no folder now (the one served was renamed or removed); served empty until it does");
        return nullptr;
      }
      if (named.device == held.device && named.node == held.node) return &f.held;
      f.held = std::move(again);
      Tell(slot, "names another folder now (the one served was renamed or replaced); the drive follows it");
      return &f.held;
    }
  }
  std::string failedAt;
  if (!Find(HostText(slot).c_str(), f.held, failedAt).Ok()) return nullptr;
  if (f.lost) Tell(slot, "names a folder again; served from it");
  f.text = text;
  f.known = true;
  f.lost = false;
  f.checkedMs = now;
  return &f.held;
}

void ServedRoots::Tell(int slot, const char* what) {
  const DriveSlot& s = drives_->Slot(slot);
  char line[512];
  if (s.hostRoot != nullptr) {
    std::snprintf(line, sizeof line, "DRIVE slot %d: %s %s", slot, s.hostRoot, what);
  } else {
    std::snprintf(line, sizeof line, "DRIVE %s ./%c %s", s.root, s.root[0], what);
  }
  notes_.push_back(line);
}

bool ServedRoots::TakeNote(std::string& note) {
  if (notes_.empty()) return false;
  note = std::move(notes_.front());
  notes_.erase(notes_.begin());
  return true;
}

// The host folder a root text names: a letter's folder in the start
// directory, or the path, each component found in any case where the
// exact one does not exist. The user chose the root, so links on its way
// are followed; once found, it is held. A failure names the host path it
// met in `failedAt`.
FsResult ServedRoots::Find(const char* text, Held& held, std::string& failedAt) {
  std::size_t absolute = IsLetterRoot(text) ? 0 : fs_.AbsolutePrefix(text);
  failedAt = text;
  // "X:" alone is a letter's folder; "X:" with more is a host path only
  // where the host's absolute paths begin so.
  if (absolute == 0 && text[0] != '\0' && text[1] == ':' && !IsLetterRoot(text)) return FsFailed(FsFailure::NotFound);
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
  Held at;
  failedAt = host;
  if (FsResult r = fs_.OpenRoot(host, at.folder, at.canonical); !r.Ok()) return r;
  for (const std::string& part : parts) {
    // The exact name first, else the first in byte order that matches
    // ignoring case.
    std::string next = JoinHost(at.canonical, part);
    failedAt = next;
    Held step;
    FsResult exact = part == ".." ? FsResult{} : fs_.OpenRoot(next, step.folder, step.canonical);
    // Only a name that is not there is looked for in another case: one
    // that is there but refused says why.
    if (!exact.Ok() && exact.failure != FsFailure::NotFound) return exact;
    if (!exact.Ok()) {
      std::vector<HostEntry> entries;
      DirStamp stamp;
      bool settled = false;
      failedAt = at.canonical;
      if (FsResult r = fs_.List(at.folder, entries, stamp, settled); !r.Ok()) return r;
      const HostEntry* best = nullptr;
      for (const HostEntry& c : entries) {
        if (CaseCompare(c.name, part) == 0 && (best == nullptr || c.name < best->name)) best = &c;
      }
      failedAt = next;
      if (best == nullptr) return exact;
      next = JoinHost(at.canonical, best->name);
      failedAt = next;
    }
    if (!step.folder.Held()) {
      if (FsResult r = fs_.OpenRoot(next, step.folder, step.canonical); !r.Ok()) return r;
    }
    at = std::move(step);
  }
  held = std::move(at);
  return FsResult{};
}

const char* ServedRoots::Problem(int slot) {
  const char* text = Text(slot);
  if (text == nullptr) return nullptr;
  std::string failedAt;
  FsResult outcome;
  if (const Held* held = Resolve(slot)) {
    // Found is not enough: a folder the server may not read lends nothing.
    std::vector<HostEntry> entries;
    DirStamp stamp;
    bool settled = false;
    outcome = fs_.List(held->folder, entries, stamp, settled);
    if (outcome.Ok()) return nullptr;
    failedAt = held->canonical;
  } else {
    Held ignored;
    outcome = Find(HostText(slot).c_str(), ignored, failedAt);
    if (outcome.Ok()) return nullptr;  // there now
  }
  switch (outcome.failure) {
    case FsFailure::NotFound:
      if (IsLetterRoot(text) && drives_->Slot(slot).hostRoot == nullptr) {
        char other = static_cast<char>(text[0] ^ 0x20);
        std::snprintf(problem_, sizeof problem_, "folder ./%c (or ./%c) not found in the start directory", text[0],
                      other);
      } else if (failedAt.size() >= 2 && failedAt[1] == ':' && fs_.AbsolutePrefix(failedAt.c_str()) == 0) {
        std::snprintf(problem_, sizeof problem_, "%s: a drive path, and paths here begin with /", failedAt.c_str());
      } else {
        std::snprintf(problem_, sizeof problem_, "%s: no such directory (nor one whose name differs only in case)",
                      failedAt.c_str());
      }
      break;
    case FsFailure::NotDirectory:
      std::snprintf(problem_, sizeof problem_, "%s: not a directory", failedAt.c_str());
      break;
    case FsFailure::NoPermission:
      std::snprintf(problem_, sizeof problem_, "%s: %s (the server runs as user %s)", failedAt.c_str(),
                    fs_.Describe(outcome), RunningUser().c_str());
      break;
    default:
      std::snprintf(problem_, sizeof problem_, "%s: %s", failedAt.c_str(), fs_.Describe(outcome));
      break;
  }
  return problem_;
}

int ServedRoots::Within(const std::string& path, std::size_t& length) {
  int best = -1;
  length = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    const Held* root = Resolve(i);
    if (root == nullptr) continue;
    const std::string& r = root->canonical;
    bool inside = path == r ||
                  (path.compare(0, r.size(), r) == 0 && (r.back() == '/' || path[r.size()] == '/'));
    if (inside && (best < 0 || r.size() > length)) {
      best = i;
      length = r.size();
    }
  }
  return best;
}

}  // namespace comdrive
