#include "platform/posix/posix_file_primitives.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/system_calls.h"

namespace comdrive {

// _TIME_BITS=64 is set for every POSIX build; a C library that ignores it
// would cut file times after 2038 short.
static_assert(sizeof(time_t) >= 8, "a 32-bit time_t cannot hold file times after 2038");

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
  e.modified = sys::Modified(st).tv_sec;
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
  timespec modified = sys::Modified(st);
  return DirStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), modified.tv_sec,
                  modified.tv_nsec};
}


int Fd(const Folder& dir) { return static_cast<int>(dir.Handle()); }

// One entry of a folder: never a path, and never a step.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

void PosixFilePrimitives::CloseFolder(std::intptr_t handle) { close(static_cast<int>(handle)); }

FsResult PosixFilePrimitives::OpenRoot(const std::string& path, Folder& out, std::string& canonical) {
  int fd = sys::OpenFolderHandle(AT_FDCWD, path.empty() ? "." : path.c_str(), false);
  if (fd < 0) return Failed(errno);
  Folder held = Hold(fd);
  // The kernel's own name for the folder just opened, so that the text and
  // the handle agree; realpath where the system cannot tell.
  if (!sys::FolderPath(fd, canonical)) {
    char buf[PATH_MAX];
    if (realpath(path.empty() ? "." : path.c_str(), buf) == nullptr) return Failed(errno);
    canonical = buf;
  }
  out = std::move(held);
  return Done();
}

FsResult PosixFilePrimitives::OpenFolder(const Folder& parent, const std::string& name, Folder& out) {
  if (!PlainName(name)) return Failed(ENOENT);
  // A link in the last step is refused (ELOOP, or ENOTDIR with a path handle).
  int fd = sys::OpenFolderHandle(Fd(parent), name.c_str(), true);
  if (fd < 0) return Failed(errno == ELOOP ? ENOTDIR : errno);
  out = Hold(fd);
  return Done();
}

FsResult PosixFilePrimitives::List(const Folder& dir, std::vector<HostEntry>& entries, DirStamp& stamp,
                                   bool& settled) {
  struct stat st {};
  if (fstat(Fd(dir), &st) != 0) return Failed(errno);
  if (!S_ISDIR(st.st_mode)) return Failed(ENOTDIR);
  timespec readStart{};
  clock_gettime(CLOCK_REALTIME, &readStart);
  // A readable handle of the same folder: the held one may be a path handle.
  int dfd = openat(Fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

FsResult PosixFilePrimitives::StatFolder(const Folder& dir, HostEntry& self, DirStamp& stamp) {
  struct stat st {};
  if (fstat(Fd(dir), &st) != 0) return Failed(errno);
  // A folder removed while held keeps its handle but has no name left.
  if (st.st_nlink == 0) return Failed(ENOENT);
  self.name.clear();
  Fill(st, self);
  stamp = StampOf(st);
  return Done();
}

FsResult PosixFilePrimitives::Stat(const Folder& dir, const std::string& name, HostEntry& entry) {
  if (!PlainName(name)) return Failed(ENOENT);
  struct stat st {};
  if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
  entry.name = name;
  Fill(st, entry);
  return Done();
}

FsResult PosixFilePrimitives::LinkTarget(const Folder& dir, const std::string& name, std::string& target) {
  if (!PlainName(name)) return Failed(ENOENT);
  char buf[PATH_MAX];
  ssize_t n = readlinkat(Fd(dir), name.c_str(), buf, sizeof buf);
  if (n < 0) return Failed(errno);
  if (static_cast<std::size_t>(n) >= sizeof buf) return Failed(ENAMETOOLONG);
  target.assign(buf, static_cast<std::size_t>(n));
  return Done();
}

FsResult PosixFilePrimitives::OpenFile(const Folder& dir, const std::string& name, OpenFor mode, std::FILE*& out) {
  out = nullptr;
  const bool forWrite = mode != OpenFor::Reading;
  if (!PlainName(name)) return Failed(ENOENT);
  if (mode == OpenFor::Creating) {
    // Made new or not at all: what it opens can only be the plain file it
    // made, so none of the checks below is needed.
    int fd = openat(Fd(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Failed(errno == ELOOP ? EEXIST : errno);
    out = fdopen(fd, "wb");
    if (out == nullptr) {
      int err = errno;
      close(fd);
      unlinkat(Fd(dir), name.c_str(), 0);
      return Failed(err);
    }
    return Done();
  }
  struct stat st {};
  // Only regular files are served; a device is not even opened.
  if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    return Failed(S_ISDIR(st.st_mode) ? EISDIR : EPERM);
  }
  // Non-blocking so that a named pipe swapped in cannot stall the server. A
  // new file is made only where there is no entry at all; an existing one
  // is emptied only once it is known to be a plain file.
  int fd = -1;
  if (mode == OpenFor::Writing) {
    fd = openat(Fd(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) fd = openat(Fd(dir), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } else if (mode == OpenFor::WritingOn) {
    fd = openat(Fd(dir), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } else {
    fd = openat(Fd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return Failed(errno == ELOOP ? EPERM : errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Failed(EPERM);
  }
  if (mode == OpenFor::Writing && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    return Failed(err);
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

FsResult PosixFilePrimitives::Remove(const Folder& dir, const std::string& name) {
  if (!PlainName(name)) return Failed(ENOENT);
  // Without AT_REMOVEDIR a directory is refused by the call itself.
  return unlinkat(Fd(dir), name.c_str(), 0) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::RemoveFolder(const Folder& dir, const std::string& name) {
  if (!PlainName(name)) return Failed(ENOENT);
  // AT_REMOVEDIR refuses a link (ENOTDIR) and a folder with entries.
  return unlinkat(Fd(dir), name.c_str(), AT_REMOVEDIR) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::Rename(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                                     const std::string& toName) {
  if (!PlainName(fromName) || !PlainName(toName)) return Failed(ENOENT);
  int from = Fd(fromDir);
  int to = Fd(toDir);
  int renamed = sys::RenameNoReplace(from, fromName.c_str(), to, toName.c_str());
  if (renamed == 0) return Done();
  if (renamed != ENOTSUP) return Failed(renamed);
  // A system or file system without no-replace renames.
  struct stat st {};
  if (fstatat(from, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
  if (S_ISDIR(st.st_mode)) {
    // A folder takes the new name through an empty folder made there first:
    // the making fails where anything has the name, and a rename replaces
    // only an empty folder, so nothing of another's is ever replaced.
    if (mkdirat(to, toName.c_str(), 0700) != 0) return Failed(errno);
    if (renameat(from, fromName.c_str(), to, toName.c_str()) == 0) return Done();
    int err = errno;
    unlinkat(to, toName.c_str(), AT_REMOVEDIR);  // ours, unless filled meanwhile
    return Failed(err);
  }
  // A hard link never replaces.
  if (linkat(from, fromName.c_str(), to, toName.c_str(), 0) != 0) return Failed(errno);
  if (unlinkat(from, fromName.c_str(), 0) == 0) return Done();
  // The old name could not go: take the new one back, so the entry is not
  // left under two names and the rename counts as not done.
  int err = errno;
  unlinkat(to, toName.c_str(), 0);  // made just now; if it stays, the old name still holds the data
  return Failed(err);
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// The content of `from` over that of `to`, every other name of `to` seeing
// it. Room for it is taken first, so a full disk refuses the replace before
// a byte of the old content changes.
FsResult WriteOver(int from, int to, off_t size) {
  int err = sys::Reserve(to, size > 0 ? size : 1);
  if (err != 0 && err != ENOTSUP) return Failed(err);
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(from, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(to, buffer + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Failed(errno);
      done += w;
    }
    at += n;
  }
  if (ftruncate(to, at) != 0 || fsync(to) != 0) return Failed(errno);
  return Done();
}

}  // namespace

FsResult PosixFilePrimitives::Replace(const Folder& fromDir, const std::string& fromName, const Folder& toDir,
                                      const std::string& toName) {
  if (!PlainName(fromName) || !PlainName(toName)) return Failed(ENOENT);
  Descriptor src{openat(Fd(fromDir), fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (src.fd < 0) return Failed(errno == ELOOP ? EPERM : errno);
  struct stat mine {};
  struct stat old {};
  if (fstat(src.fd, &mine) != 0) return Failed(errno);
  if (fstatat(Fd(toDir), toName.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno);
  if (!S_ISREG(mine.st_mode) || !S_ISREG(old.st_mode)) return Failed(S_ISDIR(old.st_mode) ? EISDIR : EPERM);
  if (mine.st_dev == old.st_dev && mine.st_ino == old.st_ino) return Failed(EINVAL);
  if (old.st_nlink > 1) {
    Descriptor dst{openat(Fd(toDir), toName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat now {};
    if (dst.fd < 0) return Failed(errno == ELOOP ? EPERM : errno);
    // The entry opened must be the one looked at.
    if (fstat(dst.fd, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino) return Failed(EAGAIN);
    FsResult r = WriteOver(src.fd, dst.fd, mine.st_size);
    if (!r.Ok()) return r;
    futimens(dst.fd, std::array<timespec, 2>{timespec{0, UTIME_OMIT}, sys::Modified(mine)}.data());
    unlinkat(Fd(fromDir), fromName.c_str(), 0);  // the copy is in place; a leftover is no harm
    return Done();
  }
  // The new file takes the old one's mode and owner before its place. Only
  // a privileged server may give a file to another user; the group is kept
  // where the server is a member of it.
  // (The owner first: a change of owner clears set-id bits the mode gives.)
  if (fchown(src.fd, old.st_uid, old.st_gid) != 0 && fchown(src.fd, static_cast<uid_t>(-1), old.st_gid) != 0 &&
      errno != EPERM) {
    return Failed(errno);
  }
  if (fchmod(src.fd, old.st_mode & 07777) != 0) return Failed(errno);
  if (renameat(Fd(fromDir), fromName.c_str(), Fd(toDir), toName.c_str()) != 0) return Failed(errno);
  return Done();
}

FsResult PosixFilePrimitives::MakeDirectory(const Folder& dir, const std::string& name) {
  if (!PlainName(name)) return Failed(ENOENT);
  return mkdirat(Fd(dir), name.c_str(), 0777) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::SetModified(std::FILE* f, std::int64_t seconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return futimens(fileno(f), times) == 0 ? Done() : Failed(errno);
}

FsResult PosixFilePrimitives::SetEntryModified(const Folder& dir, const std::string& name, std::int64_t seconds) {
  if (!PlainName(name)) return Failed(ENOENT);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return utimensat(Fd(dir), name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? Done() : Failed(errno);
}

const char* PosixFilePrimitives::NewNameProblem(const std::string& name) const {
  if (name.size() > NAME_MAX) return "is longer than a name this system holds";
  return nullptr;
}

FsResult PosixFilePrimitives::StillNamed(std::FILE* f, const Folder& dir, const std::string& name, bool& named) {
  named = false;
  struct stat open {};
  if (fstat(fileno(f), &open) != 0) return Failed(errno);
  // A file unlinked while open, alone or with its folder, has no links left.
  if (open.st_nlink == 0) return Done();
  struct stat there {};
  if (!PlainName(name) || fstatat(Fd(dir), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || !PlainName(name)) return Done();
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
    case FsFailure::Differs: return std::strerror(EIO);
    case FsFailure::TooLarge: return std::strerror(EFBIG);
    case FsFailure::ReadOnlyDrive: return std::strerror(EROFS);
    case FsFailure::Other: break;
  }
  return std::strerror(EIO);
}

void PosixFilePrimitives::ReadTimeZone() { tzset(); }

}  // namespace comdrive
