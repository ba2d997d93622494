#include "platform/posix/posix_file_primitives.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comdrive {

namespace {

FsResult Failed(int err) {
  FsResult r;
  r.code = err;
  switch (err) {
    case ENOENT: r.failure = FsFailure::NotFound; break;
    case EEXIST:
    case ENOTEMPTY: r.failure = FsFailure::Exists; break;
    case ENOTDIR: r.failure = FsFailure::NotDirectory; break;
    case EISDIR: r.failure = FsFailure::IsDirectory; break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: r.failure = FsFailure::NoSpace; break;
    case EACCES:
    case EPERM:
    case EROFS: r.failure = FsFailure::NoPermission; break;
    default: r.failure = FsFailure::Other; break;
  }
  return r;
}

FsResult Done() { return FsResult{}; }

void Fill(const struct stat& st, HostEntry& e) {
  e.kind = S_ISDIR(st.st_mode)   ? EntryKind::Directory
           : S_ISREG(st.st_mode) ? EntryKind::File
           : S_ISLNK(st.st_mode) ? EntryKind::Link
                                 : EntryKind::Other;
  e.size = static_cast<std::uint64_t>(st.st_size);
  e.modified = st.st_mtim.tv_sec;
  e.writable = (st.st_mode & S_IWUSR) != 0;
  e.described = true;
}

// The kind a directory entry reports of itself; Other when it does not say.
EntryKind KindOf(unsigned char type) {
  switch (type) {
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::File;
    case DT_LNK: return EntryKind::Link;
    default: return EntryKind::Other;
  }
}

DirStamp StampOf(const struct stat& st) {
  return DirStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_sec,
                  st.st_mtim.tv_nsec};
}

}  // namespace

FsResult PosixFilePrimitives::List(const std::string& dir, std::vector<HostEntry>& entries, DirStamp& stamp,
                                   bool& settled) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return Failed(errno);
  if (!S_ISDIR(st.st_mode)) return Failed(ENOTDIR);
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME, &readStart);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Failed(errno);
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    int err = errno;
    close(dfd);
    return Failed(err);
  }
  entries.clear();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    HostEntry h;
    h.name = e->d_name;
    // The kind comes with the name on most file systems; the rest is read
    // when the entry is listed.
    if (e->d_type == DT_UNKNOWN) {
      struct stat es {};
      if (fstatat(dfd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      Fill(es, h);
    } else {
      h.kind = KindOf(e->d_type);
    }
    entries.push_back(std::move(h));
  }
  closedir(d);
  stamp = StampOf(st);
  settled = SettledAt(stamp, readStart.tv_sec, readStart.tv_nsec);
  return Done();
}

FsResult PosixFilePrimitives::Stat(const std::string& path, bool follow, HostEntry& entry, DirStamp* stamp) {
  struct stat st {};
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return Failed(errno);
  std::size_t slash = path.find_last_of('/');
  entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
  Fill(st, entry);
  if (stamp != nullptr) *stamp = StampOf(st);
  return Done();
}

FsResult PosixFilePrimitives::Canonical(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return Failed(errno);
  out = buf;
  return Done();
}

FsResult PosixFilePrimitives::OpenFile(const std::string& path, bool forWrite, std::FILE*& out) {
  out = nullptr;
  // Non-blocking so that a named pipe cannot stall the server; only regular
  // files are served.
  int flags = forWrite ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Failed(S_ISDIR(st.st_mode) ? EISDIR : EPERM);
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0) return Failed(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Failed(EPERM);
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  out = fdopen(fd, forWrite ? "wb" : "rb");
  if (out == nullptr) {
    int err = errno;
    close(fd);
    return Failed(err);
  }
  return Done();
}

FsResult PosixFilePrimitives::Remove(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Failed(errno);
  if (S_ISDIR(st.st_mode)) return Failed(EISDIR);
  return unlink(path.c_str()) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::Rename(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Done();
  if (errno != EINVAL && errno != ENOSYS) return Failed(errno);
  // A file system without no-replace renames: a hard link never replaces.
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return Failed(errno);
  if (S_ISDIR(st.st_mode)) return Failed(EISDIR);
  if (link(from.c_str(), to.c_str()) != 0) return Failed(errno);
  if (unlink(from.c_str()) == 0) return Done();
  // The old name could not go: take the new one back, so the entry is not
  // left under two names and the rename counts as not done.
  int err = errno;
  unlink(to.c_str());  // it was made just now; if it stays, the old name still holds the data
  return Failed(err);
}

FsResult PosixFilePrimitives::MakeDirectory(const std::string& path) {
  return mkdir(path.c_str(), 0777) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::SetModified(const std::string& path, std::int64_t seconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::StillNamed(std::FILE* f, const std::string& path, bool& named) {
  named = false;
  struct stat open {};
  if (fstat(fileno(f), &open) != 0) return Failed(errno);
  // A file unlinked while open, alone or with its folder, has no links left.
  if (open.st_nlink == 0) return Done();
  struct stat there {};
  if (stat(path.c_str(), &there) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Done();
    return Failed(errno);
  }
  named = there.st_dev == open.st_dev && there.st_ino == open.st_ino;
  return Done();
}

const char* PosixFilePrimitives::Describe(const FsResult& result) {
  if (result.code != 0) return std::strerror(result.code);
  switch (result.failure) {
    case FsFailure::None: return "done";
    case FsFailure::NotFound:
    case FsFailure::Gone: return std::strerror(ENOENT);
    case FsFailure::Exists: return std::strerror(EEXIST);
    case FsFailure::NotDirectory: return std::strerror(ENOTDIR);
    case FsFailure::IsDirectory: return std::strerror(EISDIR);
    case FsFailure::NoSpace: return std::strerror(ENOSPC);
    case FsFailure::NoPermission: return std::strerror(EACCES);
    case FsFailure::NameTooLong: return std::strerror(ENAMETOOLONG);
    case FsFailure::InvalidValue: return std::strerror(EINVAL);
    case FsFailure::NoSlot: return std::strerror(EMFILE);
    case FsFailure::Other: break;
  }
  return std::strerror(EIO);
}

void PosixFilePrimitives::ReadTimeZone() { tzset(); }

}  // namespace comdrive
