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
  const char* given = drives_->slots[slot].hostRoot;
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

const ServedRoots::Held* ServedRoots::Resolve(int slot) {
  const char* text = Text(slot);
  if (text == nullptr) return nullptr;
  Found& f = found_[slot];
  if (f.known && f.text != text) f.known = false;
  if (f.known) {
    HostEntry self;
    DirStamp stamp;
    if (fs_.StatFolder(f.held.folder, self, stamp).Ok()) return &f.held;
    f.known = false;  // it disappeared: look for it afresh
  }
  if (!Find(text, f.held)) return nullptr;
  f.text = text;
  f.known = true;
  return &f.held;
}

// The host folder a root text names: a letter's folder in the start
// directory, or the path, each component found in any case where the
// exact one does not exist. The user chose the root, so links on its way
// are followed; once found, it is held.
bool ServedRoots::Find(const char* text, Held& held) {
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
  Held at;
  if (!fs_.OpenRoot(host, at.folder, at.canonical).Ok()) return false;
  for (const std::string& part : parts) {
    // The exact name first, else the first in byte order that matches
    // ignoring case.
    std::string next = JoinHost(at.canonical, part);
    Held step;
    if (part != ".." && !fs_.OpenRoot(next, step.folder, step.canonical).Ok()) {
      std::vector<HostEntry> entries;
      DirStamp stamp;
      bool settled = false;
      if (!fs_.List(at.folder, entries, stamp, settled).Ok()) return false;
      const HostEntry* best = nullptr;
      for (const HostEntry& c : entries) {
        if (CaseCompare(c.name, part) == 0 && (best == nullptr || c.name < best->name)) best = &c;
      }
      if (best == nullptr) return false;
      next = JoinHost(at.canonical, best->name);
    }
    if (!step.folder.Held() && !fs_.OpenRoot(next, step.folder, step.canonical).Ok()) return false;
    at = std::move(step);
  }
  held = std::move(at);
  return true;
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
