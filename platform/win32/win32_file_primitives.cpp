#include "platform/win32/win32_file_primitives.h"

#include <cstring>
#include <ctime>
#include <cwchar>
#include <time.h>
#include <string>
#include <vector>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/win32/system_text.h"
#include "platform/win32/wide_text.h"

namespace comdrive {

namespace {

constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;  // 1970 as a FILETIME
// The longest path the wide calls take, in UTF-16 units.
constexpr DWORD kLongestPath = 32768;

FsResult Failed(DWORD err) {
  FsResult r;
  r.code = static_cast<int>(err);
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: r.failure = FsFailure::NotFound; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY: r.failure = FsFailure::Exists; break;
    case ERROR_DIRECTORY: r.failure = FsFailure::NotDirectory; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: r.failure = FsFailure::NoSpace; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: r.failure = FsFailure::NoPermission; break;
    default: r.failure = FsFailure::Other; break;
  }
  return r;
}

FsResult Done() { return FsResult{}; }

std::int64_t UnixSeconds(const FILETIME& ft) {
  std::int64_t t = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  std::int64_t d = t - kUnixEpochIn100ns;
  return d >= 0 ? d / 10000000 : -((-d + 9999999) / 10000000);
}

FILETIME FileTimeOf(std::int64_t seconds) {
  std::int64_t t = seconds * 10000000 + kUnixEpochIn100ns;
  if (t < 0) t = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
  return ft;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string LastComponent(const std::string& path) {
  std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The names Windows takes for devices in every folder (NUL, COM1.TXT...).
bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kPlain) {
    if (_stricmp(base.c_str(), d) == 0) return true;
  }
  return base.size() == 4 && (_strnicmp(base.c_str(), "COM", 3) == 0 || _strnicmp(base.c_str(), "LPT", 3) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A path the system takes literally: no wildcards or characters Windows
// reserves, and a last component that is no device and does not end in a dot
// or a blank (Windows would drop those and reach another entry).
bool LiteralPath(const std::string& path, std::size_t prefix) {
  for (std::size_t i = prefix; i < path.size(); ++i) {
    char c = path[i];
    if (c == '*' || c == '?' || c == '<' || c == '>' || c == '"' || c == '|' || c == ':') return false;
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  std::string last = LastComponent(path);
  if (last.empty()) return true;
  if (last.back() == '.' && last != "." && last != "..") return false;
  return last.back() != ' ' && !IsDeviceName(last);
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool Ok() const { return h != INVALID_HANDLE_VALUE; }
};

// A handle on the entry itself for reading its information, a directory
// included; links followed when `follow` is set.
HANDLE OpenForInfo(const std::string& path, bool follow, DWORD access = FILE_READ_ATTRIBUTES) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

bool IsLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// Every reparse point counts as a link, so that where it leads is always
// checked: symbolic links and junctions lead elsewhere, and not every system
// names its links by their tag (wine shows a host's symbolic links with none).
// Other reparse points (cloud placeholders) lead to themselves.
EntryKind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::File;
}

DirStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  std::int64_t t = (static_cast<std::int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                   info.ftLastWriteTime.dwLowDateTime;
  return DirStamp{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, t / 10000000,
                  (t % 10000000) * 100};
}

void Fill(const BY_HANDLE_FILE_INFORMATION& info, bool follow, HostEntry& e) {
  e.kind = KindOf(follow ? info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT : info.dwFileAttributes);
  e.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  e.modified = UnixSeconds(info.ftLastWriteTime);
  e.writable = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  e.described = true;
}

// The reparse tag of an entry that is a reparse point.
DWORD ReparseTag(const std::string& path) {
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(WidePath(path).c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return 0;
  FindClose(f);
  return fd.dwReserved0;
}

// A path in one form for comparing: no "\\?\" prefix, backslashes, no
// trailing separator.
std::wstring Comparable(std::wstring p) {
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    p = L"\\\\" + p.substr(8);
  } else if (p.rfind(L"\\\\?\\", 0) == 0) {
    p = p.substr(4);
  }
  for (wchar_t& c : p) {
    if (c == L'/') c = L'\\';
  }
  while (p.size() > 3 && p.back() == L'\\') p.pop_back();
  return p;
}

// The volume a full path is on: "C:" or "\\server\share" (no "\\?\").
std::wstring VolumeOf(const std::wstring& full) {
  std::wstring p = Comparable(full);
  if (p.size() > 1 && p[1] == L':') return p.substr(0, 2);
  if (p.rfind(L"\\\\", 0) != 0) return std::wstring();
  std::size_t at = 1;
  for (int part = 0; part < 2 && at != std::wstring::npos; ++part) at = p.find(L'\\', at + 1);
  return p.substr(0, at);
}

// The full form of a path, as the system completes it.
bool FullPath(const std::string& path, std::wstring& out) {
  out.assign(kLongestPath, L'\0');
  DWORD n = GetFullPathNameW(WidePath(path).c_str(), kLongestPath, &out[0], nullptr);
  if (n == 0 || n >= kLongestPath) return false;
  out.resize(n);
  return true;
}

// Where an open entry is, as the system names it. Some systems (wine) give
// no final path past 260 characters; the entry's path within its volume,
// on the volume of `full` (the path it was opened by), serves as well.
bool FinalPath(HANDLE h, const std::wstring& full, std::wstring& out) {
  out.assign(kLongestPath, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, &out[0], kLongestPath, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n > 0 && n < kLongestPath) {
    out.resize(n);
    return true;
  }
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + kLongestPath * sizeof(wchar_t));
  if (!GetFileInformationByHandleEx(h, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) return false;
  const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
  out = VolumeOf(full) + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return true;
}

// True when the open handle is the entry `path` names and not what a link
// at that place leads to. Some systems (wine) follow links to files without
// showing them as links; this is where they are caught.
bool IsEntryItself(HANDLE h, const std::string& path) {
  std::wstring full;
  std::wstring final;
  if (!FullPath(path, full) || !FinalPath(h, full, final)) return false;
  // Short names in the path stand for their long forms.
  std::wstring longForm(kLongestPath, L'\0');
  DWORD l = GetLongPathNameW(full.c_str(), &longForm[0], kLongestPath);
  if (l > 0 && l < kLongestPath) longForm.resize(l);
  std::wstring asked = Comparable(l > 0 && l < kLongestPath ? longForm : full);
  return _wcsicmp(Comparable(final).c_str(), asked.c_str()) == 0;
}

}  // namespace

bool Win32FilePrimitives::Literal(const std::string& path) const {
  return LiteralPath(path, AbsolutePrefix(path.c_str()));
}

std::size_t Win32FilePrimitives::AbsolutePrefix(const char* path) const {
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (letter && path[1] == ':' && IsSeparator(path[2])) return 3;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\ : the server and the share belong to the prefix.
    std::size_t i = 2;
    for (int part = 0; part < 2; ++part) {
      while (path[i] != '\0' && !IsSeparator(path[i])) ++i;
      if (path[i] != '\0') ++i;
    }
    return i;
  }
  return 0;
}

FsResult Win32FilePrimitives::List(const std::string& dir, std::vector<HostEntry>& entries, DirStamp& stamp,
                                   bool& settled) {
  Handle self;
  self.h = OpenForInfo(dir, true);
  if (!self.Ok()) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(self.h, &info)) return Failed(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failed(ERROR_DIRECTORY);
  FILETIME readStart;
  GetSystemTimeAsFileTime(&readStart);
  std::string pattern = dir;
  if (pattern.empty() || !IsSeparator(pattern.back())) pattern += '/';
  pattern += '*';
  WIN32_FIND_DATAW fd;
  HANDLE search = FindFirstFileW(WidePath(pattern).c_str(), &fd);
  if (search == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  entries.clear();
  do {
    if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
    HostEntry h;
    // A name that is no valid UTF-16 has no UTF-8 form that leads back to
    // it: the entry is reached by its short name, and not at all without one.
    bool named = Utf8FromWide(fd.cFileName, h.name);
    if (!Utf8FromWide(fd.cAlternateFileName, h.shortName)) h.shortName.clear();
    if (!named) {
      if (h.shortName.empty()) continue;
      h.name = h.shortName;
    }
    h.kind = KindOf(fd.dwFileAttributes);
    h.size = (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    h.modified = UnixSeconds(fd.ftLastWriteTime);
    h.writable = (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    h.described = h.kind != EntryKind::Link;
    entries.push_back(std::move(h));
  } while (FindNextFileW(search, &fd));
  FindClose(search);
  stamp = StampOf(info);
  std::int64_t now = (static_cast<std::int64_t>(readStart.dwHighDateTime) << 32) | readStart.dwLowDateTime;
  settled = SettledAt(stamp, now / 10000000, (now % 10000000) * 100);
  return Done();
}

FsResult Win32FilePrimitives::Stat(const std::string& path, bool follow, HostEntry& entry, DirStamp* stamp) {
  if (!Literal(path)) return Failed(ERROR_INVALID_NAME);
  Handle h;
  h.h = OpenForInfo(path, follow);
  if (!h.Ok()) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return Failed(GetLastError());
  entry.name = LastComponent(path);
  Fill(info, follow, entry);
  if (stamp != nullptr) *stamp = StampOf(info);
  return Done();
}

FsResult Win32FilePrimitives::Canonical(const std::string& path, std::string& out) {
  if (!Literal(path)) return Failed(ERROR_INVALID_NAME);
  Handle h;
  h.h = OpenForInfo(path, true, 0);
  if (!h.Ok()) return Failed(GetLastError());
  std::wstring full;
  std::wstring buf;
  if (!FullPath(path, full) || !FinalPath(h.h, full, buf)) return Failed(GetLastError());
  std::string s;
  if (!Utf8FromWide(buf.c_str(), s)) return Failed(ERROR_INVALID_NAME);
  if (s.rfind("\\\\?\\UNC\\", 0) == 0) {
    s = "\\\\" + s.substr(8);
  } else if (s.rfind("\\\\?\\", 0) == 0) {
    s = s.substr(4);
  }
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  // A drive's root keeps its separator ("C:/"); nothing else ends in one.
  while (s.size() > 3 && s.back() == '/') s.pop_back();
  out = s;
  return Done();
}

FsResult Win32FilePrimitives::OpenFile(const std::string& path, bool forWrite, std::FILE*& out) {
  out = nullptr;
  if (!Literal(path)) return Failed(ERROR_INVALID_NAME);
  std::wstring wide = WidePath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    FsResult r = Failed(ERROR_ACCESS_DENIED);
    r.failure = FsFailure::IsDirectory;
    return r;
  }
  // The entry itself, never what a link leads to; a new file is created,
  // an existing one emptied once it is known to be a plain file.
  // For writing, a new entry is made only where there is none at all: a
  // create that fails on an existing entry, a link that leads nowhere
  // included (wine would follow one and create what it names). An existing
  // entry is opened as it is and checked below before it is emptied.
  HANDLE h = INVALID_HANDLE_VALUE;
  if (forWrite) {
    h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
      h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
  } else {
    h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileInformationByHandle(h, &info) != 0;
  bool placeholder = false;
  // A file that is a reparse point but no link (a cloud placeholder) is read
  // through its own driver.
  if (!forWrite && known &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
          FILE_ATTRIBUTE_REPARSE_POINT) {
    DWORD tag = ReparseTag(path);
    if (tag != 0 && !IsLinkTag(tag)) {
      CloseHandle(h);
      h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) return Failed(GetLastError());
      placeholder = true;
      known = GetFileInformationByHandle(h, &info) != 0;
    }
  }
  bool plain = GetFileType(h) == FILE_TYPE_DISK && known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
               ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || placeholder);
  // Checked before anything is emptied: a link must not lead the write
  // elsewhere.
  if (!plain || !IsEntryItself(h, path)) {
    CloseHandle(h);
    return Failed(ERROR_ACCESS_DENIED);
  }
  if (forWrite && !SetEndOfFile(h)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    return Failed(err);
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), (forWrite ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Failed(ERROR_TOO_MANY_OPEN_FILES);
  }
  out = _fdopen(fd, forWrite ? "wb" : "rb");
  if (out == nullptr) {
    _close(fd);
    return Failed(ERROR_TOO_MANY_OPEN_FILES);
  }
  return Done();
}

FsResult Win32FilePrimitives::Remove(const std::string& path) {
  if (!Literal(path)) return Failed(ERROR_INVALID_NAME);
  // The entry is opened itself and removed through that handle, so what is
  // checked is what goes: wine follows a host's link even here, and would
  // delete what it leads to.
  Handle h;
  h.h = CreateFileW(WidePath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!h.Ok()) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return Failed(GetLastError());
  DWORD attributes = info.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A link to a directory is removed as the link, never what it leads to;
    // a real directory never. (A tag of 0: a system that does not tell.)
    DWORD tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ReparseTag(path) : 1;
    if (tag != 0 && !IsLinkTag(tag)) {
      FsResult r = Failed(ERROR_ACCESS_DENIED);
      r.failure = FsFailure::IsDirectory;
      return r;
    }
  }
  if (!IsEntryItself(h.h, path)) return Failed(ERROR_ACCESS_DENIED);
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h.h, FileDispositionInfo, &gone, sizeof gone) ? Done() : Failed(GetLastError());
}

FsResult Win32FilePrimitives::Rename(const std::string& from, const std::string& to) {
  if (!Literal(from) || !Literal(to)) {
    return Failed(ERROR_INVALID_NAME);
  }
  // The entry is opened itself and checked to be what the path names, as
  // for a removal: wine follows a host's link even here, and would move what
  // it leads to. It is then renamed through that handle, so what was
  // checked is what moves; never over an existing entry.
  Handle h;
  h.h = CreateFileW(WidePath(from).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!h.Ok()) return Failed(GetLastError());
  if (!IsEntryItself(h.h, from)) return Failed(ERROR_ACCESS_DENIED);
  std::wstring full(kLongestPath, L'\0');
  DWORD n = GetFullPathNameW(WidePath(to).c_str(), kLongestPath, &full[0], nullptr);
  if (n == 0 || n >= kLongestPath) return Failed(ERROR_FILENAME_EXCED_RANGE);
  std::size_t bytes = sizeof(FILE_RENAME_INFO) + n * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = n * sizeof(wchar_t);
  std::memcpy(info->FileName, full.data(), n * sizeof(wchar_t));
  if (SetFileInformationByHandle(h.h, FileRenameInfo, info, static_cast<DWORD>(bytes))) return Done();
  DWORD err = GetLastError();
  if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED && err != ERROR_CALL_NOT_IMPLEMENTED) {
    return Failed(err);
  }
  // A file system that renames only by name: the entry was checked just now.
  CloseHandle(h.h);
  h.h = INVALID_HANDLE_VALUE;
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) ? Done() : Failed(GetLastError());
}

FsResult Win32FilePrimitives::MakeDirectory(const std::string& path) {
  if (!Literal(path)) return Failed(ERROR_INVALID_NAME);
  return CreateDirectoryW(WidePath(path).c_str(), nullptr) ? Done() : Failed(GetLastError());
}

FsResult Win32FilePrimitives::SetModified(const std::string& path, std::int64_t seconds) {
  if (!Literal(path)) return Failed(ERROR_INVALID_NAME);
  Handle h;
  h.h = OpenForInfo(path, false, FILE_WRITE_ATTRIBUTES);
  if (!h.Ok()) return Failed(GetLastError());
  if (!IsEntryItself(h.h, path)) return Failed(ERROR_ACCESS_DENIED);
  FILETIME ft = FileTimeOf(seconds);
  return SetFileTime(h.h, nullptr, nullptr, &ft) ? Done() : Failed(GetLastError());
}

FsResult Win32FilePrimitives::StillNamed(std::FILE* f, const std::string& path, bool& named) {
  named = false;
  HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  BY_HANDLE_FILE_INFORMATION mine{};
  if (open == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open, &mine)) return Failed(GetLastError());
  if (mine.nNumberOfLinks == 0) return Done();
  HANDLE h = OpenForInfo(path, true);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Done();
    return Failed(err);
  }
  BY_HANDLE_FILE_INFORMATION there{};
  bool known = GetFileInformationByHandle(h, &there) != 0;
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!known) return Failed(err);
  named = there.dwVolumeSerialNumber == mine.dwVolumeSerialNumber && there.nFileIndexHigh == mine.nFileIndexHigh &&
          there.nFileIndexLow == mine.nFileIndexLow;
  return Done();
}

const char* Win32FilePrimitives::Describe(const FsResult& result) {
  // A stream call's reason is the C library's; the rest are the system's.
  if (result.cRuntime) return std::strerror(result.code);
  DWORD code = static_cast<DWORD>(result.code);
  if (code == 0) {
    switch (result.failure) {
      case FsFailure::None: code = ERROR_SUCCESS; break;
      case FsFailure::NotFound:
      case FsFailure::Gone: code = ERROR_FILE_NOT_FOUND; break;
      case FsFailure::Exists: code = ERROR_ALREADY_EXISTS; break;
      case FsFailure::NotDirectory: code = ERROR_DIRECTORY; break;
      case FsFailure::IsDirectory: code = ERROR_ACCESS_DENIED; break;
      case FsFailure::NoSpace: code = ERROR_DISK_FULL; break;
      case FsFailure::NoPermission: code = ERROR_ACCESS_DENIED; break;
      case FsFailure::NameTooLong: code = ERROR_FILENAME_EXCED_RANGE; break;
      case FsFailure::InvalidValue: code = ERROR_INVALID_PARAMETER; break;
      case FsFailure::NoSlot: code = ERROR_TOO_MANY_OPEN_FILES; break;
      case FsFailure::Other: code = ERROR_GEN_FAILURE; break;
    }
  }
  SystemErrorText(code, text_, sizeof text_);
  return text_;
}

bool Win32FilePrimitives::FatStamp(std::int64_t seconds, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  FILETIME utc = FileTimeOf(seconds);
  FILETIME local;
  WORD date = 0;
  WORD time = 0;
  SYSTEMTIME parts{};
  bool known = FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &parts);
  // Inside 1980..2107 the system converts; outside, the portable conversion
  // clamps to the nearer end of the format (some systems wrap the year
  // instead of failing).
  if (known && parts.wYear >= 1980 && parts.wYear <= 2107 && FileTimeToDosDateTime(&local, &date, &time)) {
    fatDate = date;
    fatTime = time;
    return true;
  }
  return false;
}

void Win32FilePrimitives::ReadTimeZone() { _tzset(); }

}  // namespace comdrive
