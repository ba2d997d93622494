#include "files/served/served_roots.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "files/served/host_paths.h"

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
  if (drives_ == nullptr || slot < 0 || slot >= kDriveCount || !drives_->slots[slot].served) return nullptr;
  const char* given = drives_->HostRoots[slot];
  return given != nullptr ? given : drives_->slots[slot].root;
}

bool ServedRoots::LetterRoot(int slot) const {
  return drives_ != nullptr && slot >= 0 && slot < kDriveCount && drives_->slots[slot].served &&
         IsLetterRoot(drives_->slots[slot].root);
}

int ServedRoots::Match(const char* path, std::size_t& length) const {
  int best = -1;
  length = 0;
  if (drives_ == nullptr) return -1;
  for (int i = 0; i < kDriveCount; ++i) {
    if (!drives_->slots[i].served) continue;
    const char* text = drives_->slots[i].root;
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
    if (drives_->slots[i].served && drives_->slots[i].root[0] == '\0') best = i;
  }
  return best;
}

const std::string* ServedRoots::Resolve(int slot) {
  const char* text = Text(slot);
  if (text == nullptr) return nullptr;
  Found& f = found_[slot];
  if (f.known && f.text != text) f.known = false;
  if (f.known) {
    HostEntry self;
    if (fs_.Stat(f.canonical, true, self).Ok() && self.kind == EntryKind::Directory) return &f.canonical;
    f.known = false;  // it disappeared: look for it afresh
  }
  if (!Find(text, f.canonical)) return nullptr;
  f.text = text;
  f.known = true;
  return &f.canonical;
}

// The host directory a root text names: a letter's folder in the start
// directory, or the path, each component found in any case where the
// exact one does not exist.
bool ServedRoots::Find(const char* text, std::string& canonical) {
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
      host = JoinHost(host, "..");
      continue;
    }
    // The exact name first, else the first in byte order that matches
    // ignoring case.
    HostEntry e;
    if (fs_.Stat(JoinHost(host, part), false, e).Ok()) {
      host = JoinHost(host, part);
      continue;
    }
    std::vector<HostEntry> entries;
    DirStamp stamp;
    bool settled = false;
    if (!fs_.List(host, entries, stamp, settled).Ok()) return false;
    const HostEntry* best = nullptr;
    for (const HostEntry& c : entries) {
      if (CaseCompare(c.name, part) == 0 && (best == nullptr || c.name < best->name)) best = &c;
    }
    if (best == nullptr) return false;
    host = JoinHost(host, best->name);
  }
  HostEntry self;
  return fs_.Canonical(host, canonical).Ok() && fs_.Stat(canonical, true, self).Ok() &&
         self.kind == EntryKind::Directory;
}

const char* ServedRoots::Problem(int slot) {
  const char* text = Text(slot);
  if (text == nullptr || Resolve(slot) != nullptr) return nullptr;
  if (IsLetterRoot(text)) {
    char other = static_cast<char>(text[0] ^ 0x20);
    std::snprintf(problem_, sizeof problem_, "folder ./%c (or ./%c) not found in the start directory", text[0], other);
  } else {
    std::snprintf(problem_, sizeof problem_, "%s: no such directory (nor one whose name differs only in case)", text);
  }
  return problem_;
}

bool ServedRoots::Confined(const std::string& canonical) {
  for (int i = 0; i < kDriveCount; ++i) {
    const std::string* root = Resolve(i);
    if (root == nullptr) continue;
    if (canonical == *root) return true;
    std::string prefix = root->back() == '/' ? *root : *root + "/";
    if (canonical.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace comdrive
