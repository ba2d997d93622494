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
#include <aclapi.h>
#include <winternl.h>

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

// Not declared by the system's headers; the native call behind every
// directory search, taken here so that a search runs on a held handle.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID apcContext,
                                               PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single, PUNICODE_STRING mask,
                                               BOOLEAN restart);

// Reads a reparse point's data: CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 42,
// METHOD_BUFFERED, FILE_ANY_ACCESS), which these headers do not name.
constexpr DWORD kGetReparsePoint = 0x000900A8;

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);

// A folder held open: its handle, and the path the system gave it when it
// was reached (for words and for comparing, never for reaching it again).
struct WinFolder {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string path;
};

const WinFolder& Of(const Folder& f) { return *reinterpret_cast<const WinFolder*>(f.Handle()); }

FsResult FailedStatus(NTSTATUS status) { return Failed(RtlNtStatusToDosError(status)); }

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  bool Ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  HANDLE Release() {
    HANDLE r = h;
    h = INVALID_HANDLE_VALUE;
    return r;
  }
};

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

// One entry of a folder, never a path: no separators, no stream (':'),
// no step, and nothing the system could take for something else (the
// wildcards and characters Windows reserves, a name ending in a dot or a
// blank, which Windows would cut short). A device's name (CON, NUL.TXT)
// is an entry like any other here: every entry is opened relative to its
// held folder, where the system gives such a name no device's meaning, so
// a host file named so is reached as itself.
bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("/\\:*?<>\"|", c) != nullptr) return false;
  }
  return true;
}

// A name something is made under: no device's name either, since every
// other Windows program would reach the device by it.
bool NewName(const std::string& name) { return PlainName(name) && !IsDeviceName(name); }

// `name` in the folder held as `dir`, opened relative to that handle: the
// system looks up that one name in that folder, and nothing on the way is
// found by its path again.
NTSTATUS OpenIn(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, HANDLE& out) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(name.c_str());
  u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  u.MaximumLength = u.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  out = INVALID_HANDLE_VALUE;
  NTSTATUS status = NtCreateFile(&out, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) out = INVALID_HANDLE_VALUE;
  return status;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A folder on the way is held without FILE_SHARE_DELETE: nobody can rename
// or remove it, or put something else in its place, while it is held.
constexpr ULONG kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What a folder's search tells of one entry.
struct Seen {
  std::wstring name;
  std::wstring shortName;
  DWORD attributes = 0;
  std::int64_t id = 0;
  std::uint64_t size = 0;
  std::int64_t written = 0;  // 100 ns since 1601
};

// Every entry of the held folder `dir`, or only `name`, as its search gives
// them. A search keeps its first pattern for the life of its handle, so
// each runs on a fresh handle of the same folder, opened from the held one.
NTSTATUS Search(HANDLE dir, const std::wstring* name, std::vector<Seen>& out) {
  out.clear();
  HANDLE fresh = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(dir, L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                           FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, fresh);
  if (status < 0) return status;
  Handle search(fresh);
  UNICODE_STRING mask{};
  if (name != nullptr) {
    mask.Buffer = const_cast<PWSTR>(name->c_str());
    mask.Length = static_cast<USHORT>(name->size() * sizeof(wchar_t));
    mask.MaximumLength = mask.Length;
  }
  std::vector<unsigned char> buffer(64 * 1024);
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    status = NtQueryDirectoryFile(search.h, nullptr, nullptr, nullptr, &io, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), FileIdBothDirectoryInformation, FALSE,
                                  name != nullptr ? &mask : nullptr, first ? TRUE : FALSE);
    if (status == kStatusNoMoreFiles) return 0;
    if (status < 0) return status;
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer.data() + at);
      Seen s;
      s.name.assign(e->FileName, e->FileNameLength / sizeof(wchar_t));
      s.shortName.assign(e->ShortName, static_cast<std::size_t>(e->ShortNameLength) / sizeof(wchar_t));
      s.attributes = e->FileAttributes;
      s.id = e->FileId.QuadPart;
      s.size = static_cast<std::uint64_t>(e->EndOfFile.QuadPart);
      s.written = e->LastWriteTime.QuadPart;
      if (s.name != L"." && s.name != L"..") out.push_back(std::move(s));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
    if (name != nullptr) return 0;
  }
}

// The entry `name` of the held folder as its search shows it now.
NTSTATUS Look(HANDLE dir, const std::wstring& name, Seen& seen) {
  std::vector<Seen> found;
  NTSTATUS status = Search(dir, &name, found);
  if (status < 0) return status;
  for (Seen& s : found) {
    if (_wcsicmp(s.name.c_str(), name.c_str()) == 0 || _wcsicmp(s.shortName.c_str(), name.c_str()) == 0) {
      seen = std::move(s);
      return 0;
    }
  }
  return kStatusNoSuchFile;
}

// Renames the open entry `h` to `name`: a name in the folder `root`, or a
// whole NT path without one; over an existing entry only when `replace`.
NTSTATUS RenameInto(HANDLE h, HANDLE root, const std::wstring& name, bool replace = false) {
  std::size_t bytes = sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(h, &io, info, static_cast<ULONG>(bytes), FileRenameInformation);
}

std::int64_t FileIdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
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

// True when `h`, opened as `name` in the held folder `dir`, is that entry
// itself and not what a link there leads to: the folder's search shows an
// entry of that name with h's identity (and no reparse point unless
// `linkAllowed`), and the system names h by the folder's own name and the
// entry's. Both: some systems (wine) follow a host's link to a file even
// when asked for the link and show it as a plain file in a search, but
// name what they opened by where it is.
bool IsEntryItself(const WinFolder& dir, const std::wstring& name, HANDLE h, bool linkAllowed) {
  BY_HANDLE_FILE_INFORMATION info{};
  Seen seen;
  if (!GetFileInformationByHandle(h, &info) || Look(dir.h, name, seen) < 0) return false;
  if (seen.id != FileIdOf(info)) return false;
  if (!linkAllowed && (seen.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  std::wstring full = WideFromUtf8(dir.path);
  std::wstring folder;
  std::wstring self;
  if (!FinalPath(dir.h, full, folder) || !FinalPath(h, full, self)) return false;
  std::wstring expected = Comparable(folder);
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += seen.name;
  return _wcsicmp(Comparable(self).c_str(), expected.c_str()) == 0;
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

// What a folder's search tells of an entry, as an entry's fields.
void FillFromSearch(const Seen& s, HostEntry& e) {
  e.kind = KindOf(s.attributes);
  e.size = s.size;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(s.written & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(s.written) >> 32);
  e.modified = UnixSeconds(ft);
  e.writable = (s.attributes & FILE_ATTRIBUTE_READONLY) == 0;
  e.described = true;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The reparse tag of an open entry that is a reparse point; 0 when the
// system does not tell.
DWORD TagOf(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
}

// A host path as the rest of the program holds it: no "\\?\" prefix,
// forward slashes, no separator at the end but a drive's own ("C:/").
bool HostPath(const std::wstring& wide, std::string& out) {
  std::string s;
  if (!Utf8FromWide(wide.c_str(), s)) return false;
  if (s.rfind("\\\\?\\UNC\\", 0) == 0) {
    s = "\\\\" + s.substr(8);
  } else if (s.rfind("\\\\?\\", 0) == 0 || s.rfind("\\??\\", 0) == 0) {
    s = s.substr(4);
  }
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  if (s.size() >= 2 && s[1] == ':' && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
  while (s.size() > 3 && s.back() == '/') s.pop_back();
  out = s;
  return true;
}

// Where a symbolic link or a junction leads, from its own reparse data:
// the text it holds, nothing opened through it.
bool ReparseText(HANDLE h, std::string& out) {
  std::vector<unsigned char> buffer(16 * 1024);
  DWORD got = 0;
  if (!DeviceIoControl(h, kGetReparsePoint, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                       &got, nullptr) ||
      got < 16) {
    return false;
  }
  DWORD tag = 0;
  std::memcpy(&tag, buffer.data(), sizeof tag);
  // Both kinds: the tag, its length, two reserved bytes, then the offsets
  // and lengths of the substitute and print names; a symbolic link has
  // four bytes of flags before its names.
  std::size_t names = tag == IO_REPARSE_TAG_SYMLINK ? 20 : tag == IO_REPARSE_TAG_MOUNT_POINT ? 16 : 0;
  if (names == 0 || got < names) return false;
  auto word = [&](std::size_t at) {
    std::uint16_t w = 0;
    std::memcpy(&w, buffer.data() + at, sizeof w);
    return static_cast<std::size_t>(w);
  };
  std::size_t subOffset = word(8);
  std::size_t subLength = word(10);
  std::size_t printOffset = word(12);
  std::size_t printLength = word(14);
  bool usePrint = printLength > 0;
  std::size_t offset = names + (usePrint ? printOffset : subOffset);
  std::size_t length = usePrint ? printLength : subLength;
  if (offset + length > got || length == 0) return false;
  std::wstring text(length / sizeof(wchar_t), L'\0');
  std::memcpy(&text[0], buffer.data() + offset, length);
  return HostPath(text, out);
}

}  // namespace

void Win32FilePrimitives::CloseFolder(std::intptr_t handle) {
  auto* f = reinterpret_cast<WinFolder*>(handle);
  if (f->h != INVALID_HANDLE_VALUE) CloseHandle(f->h);
  delete f;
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

FsResult Win32FilePrimitives::OpenRoot(const std::string& path, Folder& out, std::string& canonical) {
  std::string given = path.empty() ? "." : path;
  // The user named the root: links on its way are followed.
  Handle h(CreateFileW(WidePath(given).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareHeld,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Ok()) return Failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return Failed(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failed(ERROR_DIRECTORY);
  std::wstring full;
  std::wstring final;
  if (!FullPath(given, full) || !FinalPath(h.h, full, final)) return Failed(GetLastError());
  if (!HostPath(final, canonical)) return Failed(ERROR_INVALID_NAME);
  out = Hold(reinterpret_cast<std::intptr_t>(new WinFolder{h.Release(), canonical}));
  return Done();
}

FsResult Win32FilePrimitives::OpenFolder(const Folder& parent, const std::string& name, Folder& out) {
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& dir = Of(parent);
  std::wstring wide = WideFromUtf8(name);
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(dir.h, wide, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareHeld,
                           FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                           opened);
  if (status < 0) return FailedStatus(status);
  Handle h(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return Failed(GetLastError());
  // A link or junction is never entered by the system: the tree decides
  // where it may lead.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !IsEntryItself(dir, wide, h.h, false)) {
    return Failed(ERROR_DIRECTORY);
  }
  out = Hold(reinterpret_cast<std::intptr_t>(new WinFolder{h.Release(), JoinPath(dir.path, name)}));
  return Done();
}

FsResult Win32FilePrimitives::List(const Folder& folder, std::vector<HostEntry>& entries, DirStamp& stamp,
                                   bool& settled) {
  const WinFolder& dir = Of(folder);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(dir.h, &info)) return Failed(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failed(ERROR_DIRECTORY);
  FILETIME readStart;
  GetSystemTimeAsFileTime(&readStart);
  std::vector<Seen> seen;
  NTSTATUS status = Search(dir.h, nullptr, seen);
  if (status < 0) return FailedStatus(status);
  entries.clear();
  for (const Seen& s : seen) {
    HostEntry h;
    // A name that is no valid UTF-16 has no UTF-8 form that leads back to
    // it: the entry is reached by its short name, and not at all without one.
    bool named = Utf8FromWide(s.name.c_str(), h.name);
    if (!Utf8FromWide(s.shortName.c_str(), h.shortName)) h.shortName.clear();
    if (!named) {
      if (h.shortName.empty()) continue;
      h.name = h.shortName;
    }
    FillFromSearch(s, h);
    h.described = h.kind != EntryKind::Link;
    entries.push_back(std::move(h));
  }
  stamp = StampOf(info);
  std::int64_t now = (static_cast<std::int64_t>(readStart.dwHighDateTime) << 32) | readStart.dwLowDateTime;
  settled = SettledAt(stamp, now / 10000000, (now % 10000000) * 100);
  return Done();
}

FsResult Win32FilePrimitives::StatFolder(const Folder& folder, HostEntry& self, DirStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(Of(folder).h, &info)) return Failed(GetLastError());
  if (info.nNumberOfLinks == 0) return Failed(ERROR_FILE_NOT_FOUND);
  self = HostEntry{};
  Fill(info, true, self);
  stamp = StampOf(info);
  return Done();
}

FsResult Win32FilePrimitives::Stat(const Folder& folder, const std::string& name, HostEntry& entry) {
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  Seen s;
  NTSTATUS status = Look(Of(folder).h, WideFromUtf8(name), s);
  if (status < 0) return FailedStatus(status);
  entry = HostEntry{};
  entry.name = name;
  FillFromSearch(s, entry);
  return Done();
}

FsResult Win32FilePrimitives::LinkTarget(const Folder& folder, const std::string& name, std::string& target) {
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& dir = Of(folder);
  std::wstring wide = WideFromUtf8(name);
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(dir.h, wide, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, opened);
  if (status < 0) return FailedStatus(status);
  Handle h(opened);
  if (ReparseText(h.h, target)) return Done();
  // A system that keeps no reparse data for a host's link (wine) opens what
  // it leads to instead: that is where it leads.
  h.Close();
  status = OpenIn(dir.h, wide, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, opened);
  if (status < 0) return FailedStatus(status);
  h.h = opened;
  std::wstring final;
  if (!FinalPath(h.h, WideFromUtf8(dir.path), final) || !HostPath(final, target)) return Failed(GetLastError());
  return Done();
}

FsResult Win32FilePrimitives::OpenFile(const Folder& folder, const std::string& name, OpenFor mode,
                                       std::FILE*& out) {
  out = nullptr;
  const bool forWrite = mode != OpenFor::Reading;
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& dir = Of(folder);
  std::wstring wide = WideFromUtf8(name);
  // The entry itself, never what a link leads to. For writing, a new file is
  // made only where there is no entry of that name at all (a link that
  // leads nowhere included); an existing one is opened as it is and checked
  // below before it is emptied.
  const ULONG options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = 0;
  if (mode == OpenFor::WritingOn) {
    status = OpenIn(dir.h, wide, FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, options, opened);
  } else if (mode == OpenFor::Creating) {
    // Only where no entry has the name; never a device's name.
    status = NewName(name) ? OpenIn(dir.h, wide, FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE, options, opened)
                           : kStatusNameCollision;
  } else if (forWrite) {
    // An existing file named as a device is written as itself; none is made.
    status = NewName(name) ? OpenIn(dir.h, wide, FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE, options, opened)
                           : kStatusNameCollision;
    if (status == kStatusNameCollision) {
      status = OpenIn(dir.h, wide, FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, options, opened);
    }
  } else {
    status = OpenIn(dir.h, wide, FILE_GENERIC_READ, kShareAll, FILE_OPEN, options, opened);
  }
  if (status < 0) {
    FsResult r = FailedStatus(status);
    if (r.code == ERROR_ACCESS_DENIED || r.code == ERROR_DIRECTORY) {
      // A directory answers a file's open so.
      Seen s;
      if (Look(dir.h, wide, s) >= 0 && (s.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        r.failure = FsFailure::IsDirectory;
      }
    }
    return r;
  }
  Handle h(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = GetFileInformationByHandle(h.h, &info) != 0;
  bool placeholder = false;
  // A file that is a reparse point but no link (a cloud placeholder) is read
  // through its own driver.
  if (!forWrite && known &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
          FILE_ATTRIBUTE_REPARSE_POINT) {
    DWORD tag = TagOf(h.h);
    if (tag != 0 && !IsLinkTag(tag)) {
      h.Close();
      status = OpenIn(dir.h, wide, FILE_GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened);
      if (status < 0) return FailedStatus(status);
      h.h = opened;
      placeholder = true;
      known = GetFileInformationByHandle(h.h, &info) != 0;
    }
  }
  bool plain = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
               ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || placeholder);
  // Checked before anything is emptied: a link must not lead the write
  // elsewhere. The kind of handle is asked only of the entry itself, since
  // asking it of what a system's link led to reads that file (wine).
  if (!plain || !IsEntryItself(dir, wide, h.h, placeholder) || GetFileType(h.h) != FILE_TYPE_DISK) {
    return Failed(ERROR_ACCESS_DENIED);
  }
  if (mode == OpenFor::Writing && !SetEndOfFile(h.h)) return Failed(GetLastError());
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.h), (forWrite ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) return Failed(ERROR_TOO_MANY_OPEN_FILES);
  h.Release();
  out = _fdopen(fd, forWrite ? "wb" : "rb");
  if (out == nullptr) {
    _close(fd);
    return Failed(ERROR_TOO_MANY_OPEN_FILES);
  }
  return Done();
}

FsResult Win32FilePrimitives::Remove(const Folder& folder, const std::string& name) {
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& dir = Of(folder);
  std::wstring wide = WideFromUtf8(name);
  // The entry is opened itself and removed through that handle, so what is
  // checked is what goes.
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(dir.h, wide, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, opened);
  if (status < 0) {
    // A folder held open elsewhere refuses the handle; it is a folder first.
    FsResult r = FailedStatus(status);
    Seen s;
    if (Look(dir.h, wide, s) >= 0 && (s.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                                         FILE_ATTRIBUTE_DIRECTORY) {
      r.failure = FsFailure::IsDirectory;
    }
    return r;
  }
  Handle h(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return Failed(GetLastError());
  DWORD attributes = info.dwFileAttributes;
  // A link to a directory is removed as the link, never what it leads to;
  // a real directory never.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !IsLinkTag(TagOf(h.h)))) {
    FsResult r = Failed(ERROR_ACCESS_DENIED);
    r.failure = FsFailure::IsDirectory;
    return r;
  }
  if (!IsEntryItself(dir, wide, h.h, true)) return Failed(ERROR_ACCESS_DENIED);
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h.h, FileDispositionInfo, &gone, sizeof gone) ? Done() : Failed(GetLastError());
}

FsResult Win32FilePrimitives::RemoveFolder(const Folder& folder, const std::string& name) {
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& dir = Of(folder);
  std::wstring wide = WideFromUtf8(name);
  // Opened itself (a junction or a link as the link) and removed through
  // that handle; the system refuses a folder that is not empty.
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(dir.h, wide, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, opened);
  if (status < 0) return FailedStatus(status);
  Handle h(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.h, &info)) return Failed(GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Failed(ERROR_DIRECTORY);
  if (!IsEntryItself(dir, wide, h.h, true)) return Failed(ERROR_ACCESS_DENIED);
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return SetFileInformationByHandle(h.h, FileDispositionInfo, &gone, sizeof gone) ? Done() : Failed(GetLastError());
}

namespace {

// The open entry `h` renamed into the held folder `to`; where the system
// takes no folder handle for it, by the folder's own full name (it is held,
// so no one can move it meanwhile).
NTSTATUS RenameIntoFolder(HANDLE h, const WinFolder& to, const std::wstring& name, bool replace) {
  NTSTATUS status = RenameInto(h, to.h, name, replace);
  if (status != kStatusInvalidParameter && status != kStatusNotSupported) return status;
  std::wstring folder;
  if (!FinalPath(to.h, WideFromUtf8(to.path), folder)) return kStatusInvalidParameter;
  folder = Comparable(folder);
  std::wstring nt = folder.rfind(L"\\\\", 0) == 0 ? L"\\??\\UNC\\" + folder.substr(2) : L"\\??\\" + folder;
  if (nt.back() != L'\\') nt += L'\\';
  return RenameInto(h, nullptr, nt + name, replace);
}

}  // namespace

FsResult Win32FilePrimitives::Rename(const Folder& fromFolder, const std::string& fromName, const Folder& toFolder,
                                     const std::string& toName) {
  if (!PlainName(fromName) || !NewName(toName)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& from = Of(fromFolder);
  const WinFolder& to = Of(toFolder);
  std::wstring wide = WideFromUtf8(fromName);
  // The entry is opened itself, checked, and renamed through that handle
  // into the held target folder; never over an existing entry.
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(from.h, wide, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, opened);
  if (status < 0) return FailedStatus(status);
  Handle h(opened);
  if (!IsEntryItself(from, wide, h.h, true)) return Failed(ERROR_ACCESS_DENIED);
  NTSTATUS status2 = RenameIntoFolder(h.h, to, WideFromUtf8(toName), false);
  return status2 < 0 ? FailedStatus(status2) : Done();
}

FsResult Win32FilePrimitives::Replace(const Folder& fromFolder, const std::string& fromName, const Folder& toFolder,
                                      const std::string& toName) {
  if (!PlainName(fromName) || !PlainName(toName)) return Failed(ERROR_INVALID_NAME);
  const WinFolder& from = Of(fromFolder);
  const WinFolder& to = Of(toFolder);
  std::wstring fromWide = WideFromUtf8(fromName);
  std::wstring toWide = WideFromUtf8(toName);
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(from.h, fromWide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | WRITE_DAC,
                           kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened);
  if (status < 0) return FailedStatus(status);
  Handle mine(opened);
  if (!IsEntryItself(from, fromWide, mine.h, false)) return Failed(ERROR_ACCESS_DENIED);
  status = OpenIn(to.h, toWide, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, FILE_OPEN,
                  FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened);
  if (status < 0) return FailedStatus(status);
  Handle old(opened);
  if (!IsEntryItself(to, toWide, old.h, false)) return Failed(ERROR_ACCESS_DENIED);
  FILE_BASIC_INFO was{};
  if (!GetFileInformationByHandleEx(old.h, FileBasicInfo, &was, sizeof was)) return Failed(GetLastError());
  // A read-only file is not written over, as no program may write it.
  if ((was.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Failed(ERROR_ACCESS_DENIED);
  }
  // The new file takes the old one's attributes, birth time and access
  // list before its place (times left zero stay as they are).
  FILE_BASIC_INFO now{};
  now.CreationTime = was.CreationTime;
  now.FileAttributes = was.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (now.FileAttributes == 0) now.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(mine.h, FileBasicInfo, &now, sizeof now)) return Failed(GetLastError());
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(old.h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) ==
      ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0
                                                                   ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    // Where the list cannot be given, the file keeps the one its folder
    // gives new files.
    SetSecurityInfo(mine.h, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
  }
  // An open handle of the old file would refuse the replace.
  old.Close();
  status = RenameIntoFolder(mine.h, to, toWide, true);
  return status < 0 ? FailedStatus(status) : Done();
}

FsResult Win32FilePrimitives::MakeDirectory(const Folder& folder, const std::string& name) {
  if (!NewName(name)) return Failed(ERROR_INVALID_NAME);
  HANDLE made = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(Of(folder).h, WideFromUtf8(name), FILE_LIST_DIRECTORY, kShareAll, FILE_CREATE,
                           FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, made);
  if (status < 0) return FailedStatus(status);
  CloseHandle(made);
  return Done();
}

FsResult Win32FilePrimitives::SetModified(std::FILE* f, std::int64_t seconds) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE);
  FILETIME ft = FileTimeOf(seconds);
  if (SetFileTime(h, nullptr, nullptr, &ft)) return Done();
  DWORD err = GetLastError();
  if (err != ERROR_ACCESS_DENIED) return Failed(err);
  // A file open for reading only: the same file again, for its attributes.
  Handle again(ReOpenFile(h, FILE_WRITE_ATTRIBUTES, kShareAll, 0));
  if (!again.Ok()) return Failed(GetLastError());
  return SetFileTime(again.h, nullptr, nullptr, &ft) ? Done() : Failed(GetLastError());
}

FsResult Win32FilePrimitives::SetEntryModified(const Folder& folder, const std::string& name, std::int64_t seconds) {
  if (!PlainName(name)) return Failed(ERROR_INVALID_NAME);
  // The entry itself, a folder or a link included, opened for its attributes.
  HANDLE opened = INVALID_HANDLE_VALUE;
  NTSTATUS status = OpenIn(Of(folder).h, WideFromUtf8(name), FILE_WRITE_ATTRIBUTES, kShareAll,
                           FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, opened);
  if (status < 0) return FailedStatus(status);
  Handle h(opened);
  FILETIME ft = FileTimeOf(seconds);
  return SetFileTime(h.h, nullptr, nullptr, &ft) ? Done() : Failed(GetLastError());
}

const char* Win32FilePrimitives::NewNameProblem(const std::string& name) const {
  if (IsDeviceName(name)) return "is a Windows device's name (CON, NUL, COM1... with any extension)";
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "ends in a dot or a blank, which Windows drops from a name";
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>\"|?*", c) != nullptr) {
      return "holds a character Windows does not take in a name";
    }
  }
  return nullptr;
}

FsResult Win32FilePrimitives::StillNamed(std::FILE* f, const Folder& folder, const std::string& name, bool& named) {
  named = false;
  HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  BY_HANDLE_FILE_INFORMATION mine{};
  if (open == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(open, &mine)) return Failed(GetLastError());
  if (mine.nNumberOfLinks == 0 || !PlainName(name)) return Done();
  Seen there;
  NTSTATUS status = Look(Of(folder).h, WideFromUtf8(name), there);
  if (status < 0) {
    FsResult r = FailedStatus(status);
    return r.failure == FsFailure::NotFound ? Done() : r;
  }
  named = there.id == FileIdOf(mine);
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
      case FsFailure::Differs: code = ERROR_CRC; break;
      case FsFailure::TooLarge: code = ERROR_FILE_TOO_LARGE; break;
      case FsFailure::ReadOnlyDrive: code = ERROR_WRITE_PROTECT; break;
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
