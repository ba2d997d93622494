#include "platform/posix/posix_host_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comdrive {

namespace {

// A refusal of our own (outside the roots, already there) reported the way
// the system reports its own failures.
bool Refuse(int reason) {
  errno = reason;
  return false;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Finds `name` in directory `dir`: exactly, or else the first entry in byte
// order that equals it ignoring the case of ASCII letters.
bool FindComponent(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st {};
  if (lstat(Join(dir, name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
    if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
    any = true;
  }
  closedir(d);
  return any;
}

bool RealPath(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return false;
  out = buf;
  return true;
}

bool CaseLess(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

void ToFat(time_t t, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  tm local{};
  localtime_r(&t, &local);
  int year = local.tm_year + 1900;
  // The FAT format holds 1980 to 2107; other times are clamped to its ends.
  if (year < 1980) {
    fatDate = (0 << 9) | (1 << 5) | 1;
    fatTime = 0;
    return;
  }
  if (year > 2107) {
    fatDate = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    fatTime = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  fatDate = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  fatTime = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

std::uint32_t Attributes(const struct stat& st, const std::string& name) {
  std::uint32_t a = S_ISDIR(st.st_mode) ? 0x10 : S_ISREG(st.st_mode) ? 0x20 : 0x04;
  if ((st.st_mode & S_IWUSR) == 0) a |= 0x01;
  if (name.size() > 1 && name[0] == '.' && name != "..") a |= 0x02;
  return a;
}

}  // namespace

void PosixHostFileSystem::SetServedRoots(const char* const* roots, int count) {
  rootCount_ = count < kMaxRoots ? count : kMaxRoots;
  for (int i = 0; i < rootCount_; ++i) roots_[i] = roots[i];
}

const char* PosixHostFileSystem::RootProblem(const char* root) {
  std::string host;
  bool exists = false;
  if (root[0] != '\0' && root[1] == ':' && IsAsciiLetter(root[0]) && root[2] == '\0') {
    std::string found;
    if (!FindComponent(".", std::string(1, root[0]), found)) {
      std::snprintf(problem_, sizeof problem_, "folder ./%c (or ./%c) not found in the start directory", root[0],
                    root[0] ^ 0x20);
      return problem_;
    }
    host = found;
  } else if (!MapPath(root, host, exists) || !exists) {
    std::snprintf(problem_, sizeof problem_, "%s: No such file or directory", root);
    return problem_;
  }
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    std::snprintf(problem_, sizeof problem_, "%s: %s", host.c_str(), std::strerror(errno));
    return problem_;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::snprintf(problem_, sizeof problem_, "%s: Not a directory", host.c_str());
    return problem_;
  }
  if (access(host.c_str(), R_OK | X_OK) != 0) {
    std::snprintf(problem_, sizeof problem_, "%s: %s", host.c_str(), std::strerror(errno));
    return problem_;
  }
  return nullptr;
}

bool PosixHostFileSystem::MapPath(const char* path, std::string& host, bool& exists) const {
  const char* p = path;
  exists = true;
  if (p[0] != '\0' && p[1] == ':') {
    // A drive letter; "?:" and the like name no drive.
    if (!IsAsciiLetter(p[0])) return false;
    std::string found;
    if (!FindComponent(".", std::string(1, p[0]), found)) return false;
    host = found;
    p += 2;
  } else if (IsSeparator(p[0])) {
    host.assign(1, '/');
    ++p;
  } else {
    host.assign(1, '.');
  }
  // Lengths of `host` before each component, to step back over "..".
  std::vector<std::pair<std::size_t, bool>> stack;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    std::string comp(p, end);
    p = *end != '\0' ? end + 1 : end;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!stack.empty()) {
        host.resize(stack.back().first);
        exists = stack.back().second;
        stack.pop_back();
      } else {
        host = Join(host, "..");
      }
      continue;
    }
    stack.emplace_back(host.size(), exists);
    std::string found;
    if (exists && FindComponent(host, comp, found)) {
      host = Join(host, found);
    } else {
      exists = false;
      host = Join(host, comp);
    }
  }
  return true;
}

bool PosixHostFileSystem::Confined(const std::string& canonical, bool strictlyInside, bool* isLetterRoot) const {
  for (int i = 0; i < rootCount_; ++i) {
    const char* root = roots_[i];
    if (root == nullptr) continue;
    std::string host;
    bool exists = false;
    std::string rootReal;
    if (!MapPath(root, host, exists) || !exists || !RealPath(host, rootReal)) continue;
    struct stat st {};
    if (stat(rootReal.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (canonical == rootReal) {
      if (strictlyInside) continue;
      if (isLetterRoot != nullptr) *isLetterRoot = root[0] != '\0' && root[1] == ':' && root[2] == '\0';
      return true;
    }
    std::string prefix = rootReal == "/" ? rootReal : rootReal + "/";
    if (canonical.compare(0, prefix.size(), prefix) == 0) {
      if (isLetterRoot != nullptr) *isLetterRoot = false;
      return true;
    }
  }
  return false;
}

namespace {

// The canonical form of the entry `host` names: its parent's links resolved,
// its own name kept. The parent must exist.
bool CanonicalEntry(const std::string& host, std::string& out) {
  std::size_t slash = host.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : host.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  std::string parentReal;
  if (name.empty() || name == "." || name == ".." || !RealPath(parent, parentReal)) return false;
  out = Join(parentReal, name);
  return true;
}

}  // namespace

bool PosixHostFileSystem::ResolveTarget(const char* path, Resolved& out) const {
  std::string host;
  if (!MapPath(path, host, out.exists)) return false;
  // Only the last component of a new name may be missing.
  bool resolved = out.exists ? RealPath(host, out.canonical) : CanonicalEntry(host, out.canonical);
  return resolved && Confined(out.canonical, false);
}

bool PosixHostFileSystem::ResolveEntry(const char* path, Resolved& out) const {
  std::string host;
  if (!MapPath(path, host, out.exists) || !CanonicalEntry(host, out.canonical)) return false;
  // The entry itself must lie below a root: a root is never removed or renamed.
  return Confined(out.canonical, true);
}

std::FILE* PosixHostFileSystem::OpenFile(const char* path, bool forWrite) {
  Resolved r;
  if (!ResolveTarget(path, r)) return nullptr;
  if (!forWrite && !r.exists) return nullptr;
  // Non-blocking so that a named pipe cannot stall the server; only regular
  // files are served.
  int flags = forWrite ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  if (r.exists) {
    struct stat st {};
    if (stat(r.canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  }
  int fd = open(r.canonical.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, forWrite ? "wb" : "rb");
  if (f == nullptr) close(fd);
  return f;
}

bool PosixHostFileSystem::RemoveFile(const char* path) {
  // errno tells the caller why a request failed.
  Resolved r;
  if (!ResolveEntry(path, r) || !r.exists) return Refuse(ENOENT);
  struct stat st {};
  if (lstat(r.canonical.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return Refuse(EISDIR);
  return unlink(r.canonical.c_str()) == 0;
}

bool PosixHostFileSystem::RenameFile(const char* oldPath, const char* newPath) {
  Resolved from;
  Resolved to;
  if (!ResolveEntry(oldPath, from) || !from.exists) return Refuse(ENOENT);
  // A new name that exists in any case resolves to that file, and the
  // no-replace rename below then refuses it.
  if (!ResolveEntry(newPath, to)) return Refuse(ENOENT);
  if (to.exists) return Refuse(EEXIST);
  if (renameat2(AT_FDCWD, from.canonical.c_str(), AT_FDCWD, to.canonical.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without no-replace renames: a hard link never replaces.
  struct stat st {};
  if (lstat(from.canonical.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (link(from.canonical.c_str(), to.canonical.c_str()) != 0) return false;
  unlink(from.canonical.c_str());
  return true;
}

bool PosixHostFileSystem::MakeDirectory(const char* path) {
  Resolved r;
  if (!ResolveEntry(path, r)) return Refuse(ENOENT);
  if (r.exists) return Refuse(EEXIST);
  return mkdir(r.canonical.c_str(), 0777) == 0;
}

bool PosixHostFileSystem::SetFileStamp(const char* path, std::uint16_t fatDate, std::uint16_t fatTime) {
  tm t{};
  t.tm_year = 80 + (fatDate >> 9);
  t.tm_mon = ((fatDate >> 5) & 0x0F) - 1;
  t.tm_mday = fatDate & 0x1F;
  t.tm_hour = fatTime >> 11;
  t.tm_min = (fatTime >> 5) & 0x3F;
  t.tm_sec = (fatTime & 0x1F) * 2;
  t.tm_isdst = -1;
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 58) {
    return false;
  }
  tm check = t;
  time_t when = mktime(&check);
  // mktime folds 31 April into 1 May; such a stamp is no date.
  if (when == static_cast<time_t>(-1) || check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon) return false;
  Resolved r;
  if (!ResolveTarget(path, r) || !r.exists) return false;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, r.canonical.c_str(), times, 0) == 0;
}

bool PosixHostFileSystem::LoadListing(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  if (listing_.valid && listing_.dir == dir && listing_.device == st.st_dev && listing_.inode == st.st_ino &&
      listing_.modified.tv_sec == st.st_mtim.tv_sec && listing_.modified.tv_nsec == st.st_mtim.tv_nsec) {
    return true;
  }
  listing_.valid = false;
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME, &readStart);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  listing_.names.clear();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    listing_.names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(listing_.names.begin(), listing_.names.end(), CaseLess);
  // A change is seen by its new modification time only when the file
  // system's clock has moved on since the last one; a directory changed just
  // before it was read is read again next time.
  double settled = static_cast<double>(readStart.tv_sec - st.st_mtim.tv_sec) +
                   static_cast<double>(readStart.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
  listing_.valid = settled > 0.1;
  listing_.dir = dir;
  listing_.device = st.st_dev;
  listing_.inode = st.st_ino;
  listing_.modified = st.st_mtim;
  return true;
}

bool PosixHostFileSystem::StartSearch(const char* searchText, HostDirEntry& entry) {
  EndSearch();
  const char* slash = std::strrchr(searchText, '\\');
  if (slash == nullptr || std::strcmp(slash + 1, "*.*") != 0) return false;
  std::string dir(searchText, slash);
  std::string host;
  bool exists = false;
  if (!MapPath(dir.c_str(), host, exists) || !exists) return false;
  std::string canonical;
  bool letterRoot = false;
  if (!RealPath(host, canonical) || !Confined(canonical, false, &letterRoot)) return false;
  if (!LoadListing(canonical)) return false;
  // The directory behind a drive letter stands for a drive's root, which has
  // no "." and ".." entries; every other directory lists them first.
  searchDotsLeft_ = letterRoot ? 0 : 2;
  searchNext_ = 0;
  searchOpen_ = true;
  return NextSearch(entry);
}

bool PosixHostFileSystem::FillEntry(const std::string& name, HostDirEntry& entry) const {
  bool dots = name == "." || name == "..";
  std::string full = dots ? listing_.dir : Join(listing_.dir, name);
  struct stat st {};
  if (lstat(full.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    // A link that leads out of the served roots is not there for the client.
    std::string target;
    if (!RealPath(full, target) || !Confined(target, false) || stat(target.c_str(), &st) != 0) return false;
  }
  std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
  entry.attributes = Attributes(st, name);
  ToFat(st.st_mtime, entry.fatDate, entry.fatTime);
  entry.sizeLow = static_cast<std::uint32_t>(static_cast<unsigned long long>(st.st_size));
  return true;
}

bool PosixHostFileSystem::NextSearch(HostDirEntry& entry) {
  if (searchOpen_ && searchDotsLeft_ > 0) {
    const char* dots = searchDotsLeft_-- == 2 ? "." : "..";
    if (FillEntry(dots, entry)) return true;
  }
  while (searchOpen_ && searchNext_ < listing_.names.size()) {
    if (FillEntry(listing_.names[searchNext_++], entry)) return true;
  }
  EndSearch();
  return false;
}

void PosixHostFileSystem::EndSearch() {
  searchOpen_ = false;
  searchDotsLeft_ = 0;
  searchNext_ = 0;
}

}  // namespace comdrive
