// comdrive-client: the files of a comdrive server from a shell.
//
//   comdrive-client [--baud=N] [--nocts] [--norts] [--timeout=S] DEVICE COMMAND ARGUMENTS
//   comdrive-client --help | --version
//
//   ping                          does the server answer?
//   info                          the server's version, code page, line and drives
//   ls [-l] REMOTE                a directory, or the entries matching a pattern
//                                 (-l: each with its name as the host holds it)
//   get [-r] [-u|-n] [-c] REMOTE [LOCAL]  copy a file (or a directory tree) here;
//                                 -u leaves what matches, -n every existing file,
//                                 -c goes on from what a copy cut short left
//   put [-r] [-u|-n] [-c] LOCAL REMOTE  copy a file (or a directory tree) there
//   cat REMOTE                    a file to standard output
//   rm REMOTE                     delete a file
//   mv REMOTE NEWNAME             rename a file in its directory
//   mkdir REMOTE                  make a directory
//   rmdir REMOTE                  remove an empty directory
//   shell                         commands from standard input on one line
//
// REMOTE is a drive letter and a path, "C:\DOCS\README.TXT" (slashes work
// too); "0:" to "5:" name a drive by its slot. DEVICE is a serial device, or
// tcp:HOST:PORT / tcp-listen:[ADDR:]PORT. The line runs like the server's
// default: 8 data bits, odd parity, one stop bit, hardware flow control, at
// 115200 bit/s unless --baud says otherwise; --nocts and --norts turn the
// flow control off as the server's -nocts and -norts do, and --timeout is
// the longest wait for any byte of a reply (3 s). Names are typed and shown
// in UTF-8 and go over the line in the DOS code page the server was given
// (--codepage, 437 unless set).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wire/crc32.h"
#include "wire/fat_time.h"
#include "wire/short_name.h"
#include "platform/host_services.h"
#include "platform/process.h"
#include "serial/channel_table.h"
#include "tools/client_session.h"
#include "tools/local_folder.h"
#include "tools/local_names.h"

namespace comdrive {
namespace {

namespace fs = std::filesystem;

// Messages name what a server listed: its control bytes are shown escaped.
int Fail(const std::string& what) {
  std::fprintf(stderr, "comdrive-client: %s\n", Printable(what).c_str());
  return 1;
}

constexpr const char* kUsage =
               "usage: comdrive-client [--baud=N] DEVICE ping\n"
               "       comdrive-client [--baud=N] DEVICE info   (the server's version, drives, code page)\n"
               "       comdrive-client [--baud=N] DEVICE ls [-l] REMOTE   (-l: host names too)\n"
               "       comdrive-client [--baud=N] DEVICE get [-r] [-u|-n] [-c] REMOTE [LOCAL]\n"
               "       comdrive-client [--baud=N] DEVICE put [-r] [-u|-n] [-c] LOCAL REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE cat REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE rm REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE mv REMOTE NEWNAME\n"
               "       comdrive-client [--baud=N] DEVICE mkdir REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE rmdir REMOTE   (an empty folder)\n"
               "       comdrive-client [--baud=N] DEVICE shell   (commands from standard input, one line)\n"
               "REMOTE is a drive and a path: C:\\DOCS\\README.TXT (0: to 5: name a drive by slot)\n"
               "get and put: -r a whole tree; -u leaves a file whose size and time match as it is,\n"
               "-n leaves every existing file as it is, -c goes on from the part a copy cut short left.\n"
               "-q: no line per file copied; -v: each request and reply on standard error.\n"
               "Line options: --baud=N (115200), --nocts and --norts\n"
               "(a cable without RTS/CTS, as the server's -nocts -norts),\n"
               "--timeout=S (the longest wait for a byte of a reply, 3 s), --codepage=N (the DOS code page\n"
               "the server serves names in, as its own --codepage; 437).\n"
               "Options may stand before or after DEVICE. --help shows this, --version the version.\n";

constexpr const char* kShellHelp =
    "Commands, one a line (quote a name with blanks, \"C:\\MY DOCS\"):\n"
    "  ping | info | ls REMOTE | cat REMOTE | rm REMOTE | mv REMOTE NEWNAME\n"
    "  get [-r] [-u|-n] [-c] REMOTE [LOCAL] | put [-r] [-u|-n] [-c] LOCAL REMOTE\n"
    "  mkdir REMOTE | rmdir REMOTE | help | exit (or end of input)\n";

// A wrong command line: the word and what is wrong with it, status 2.
int Wrong(const std::string& word, const std::string& why) {
  std::fprintf(stderr, "comdrive-client: %s: %s (comdrive-client --help shows the usage)\n", word.c_str(), why.c_str());
  return 2;
}


// "1.2 MB" and the like: bytes in units of 1000, as rates are given.
std::string Amount(double bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else if (bytes < 1e6) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else if (bytes < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

// A status line on the terminal while a file moves (nothing elsewhere):
// the file, bytes done of all, the share done, the rate and the time left;
// in a tree, the file's number too.
struct Progress {
  Console& console;
  std::string name;
  int fileNumber = 0;  // in a tree: which file this is; 0 alone
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn{};
  bool shown = false;
  void operator()(std::uint64_t done, std::uint64_t total) {
    auto now = std::chrono::steady_clock::now();
    if (done < total && now - drawn < std::chrono::milliseconds(200)) return;
    drawn = now;
    double s = std::chrono::duration<double>(now - start).count();
    double rate = s > 0 ? static_cast<double>(done) / s : 0.0;
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    char left[32] = "";
    if (rate > 0 && done < total) {
      long secs = static_cast<long>(static_cast<double>(total - done) / rate + 0.5);
      std::snprintf(left, sizeof left, "  %ld:%02ld left", secs / 60, secs % 60);
    }
    char number[24] = "";
    if (fileNumber > 0) std::snprintf(number, sizeof number, "[%d] ", fileNumber);
    char text[320];
    std::snprintf(text, sizeof text, "%s%s  %llu of %llu bytes  %d%%  %s/s%s", number, name.c_str(),
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), percent,
                  Amount(rate).c_str(), left);
    shown = console.ShowStatus(text) || shown;
  }
  // " (N bytes in T s, R/s)" for the line that ends a transfer.
  // `kept`: bytes a part held already, which did not cross the line now.
  std::string Summary(std::uint64_t bytes, std::uint64_t kept = 0) const {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t moved = bytes > kept ? bytes - kept : 0;
    char text[160];
    if (kept > 0) {
      std::snprintf(text, sizeof text, " (%llu bytes, the last %llu in %.2f s, %s/s)",
                    static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(moved), s,
                    Amount(s > 0 ? static_cast<double>(moved) / s : 0.0).c_str());
    } else {
      std::snprintf(text, sizeof text, " (%llu bytes in %.2f s, %s/s)", static_cast<unsigned long long>(bytes), s,
                    Amount(s > 0 ? static_cast<double>(bytes) / s : 0.0).c_str());
    }
    return text;
  }
  ~Progress() {
    if (shown) console.ClearStatus();
  }
};

// Why a new remote name is refused before anything is sent, or "".
std::string NewNameProblem(const ClientSession& session, const std::string& name) {
  if (name.find_first_of("\\/") != std::string::npos) {
    return name + " holds a folder separator";
  }
  std::string dos;
  if (!session.Spell(name, dos)) {
    return name + " holds a character the DOS " + session.PageText() + " cannot spell; give the server's code page";
  }
  if (!IsValidDosName(dos)) {
    return name + " is no 8.3 name (up to 8 characters, a dot and up to 3 more, of A-Z 0-9 "
                  "! # $ % & ' ( ) - @ ^ _ ` { } ~); give one such as NEWNAME.TXT";
  }
  return "";
}

RemotePath Child(const RemotePath& dir, const std::string& name) {
  RemotePath p = dir;
  p.parts.push_back(name);
  return p;
}

// Names a put writes under until the copy is whole: "CD", six characters
// of base 32 and ".$$$". Only this client makes them, so one found in a
// folder is what a put cut short left there.
bool IsTempName(const std::string& name) {
  static const std::string kDigits = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
  if (name.size() != 12 || name.compare(0, 2, "CD") != 0 || name.compare(8, 4, ".$$$") != 0) return false;
  for (std::size_t i = 2; i < 8; ++i) {
    if (kDigits.find(name[i]) == std::string::npos) return false;
  }
  return true;
}

bool HasWildcard(const std::string& part) { return part.find_first_of("*?") != std::string::npos; }

// A local file's date as a FAT date and time.
void LocalStamp(const fs::path& p, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  std::error_code ec;
  auto written = fs::last_write_time(p, ec);
  auto sys = std::chrono::file_clock::to_sys(written);
  ToFatStamp(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count(), fatDate, fatTime);
}

// A path the user typed (UTF-8) as the library's path, and back.
fs::path LocalPath(const std::string& text) { return fs::path(reinterpret_cast<const char8_t*>(text.c_str())); }
std::string PathText(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Files of a tree this small go in batches of this many, one exchange
// each, instead of one exchange a file. A batch's requests (about 110
// bytes a file) fit the 4 KiB a serial driver buffers for sending, so the
// client never waits to send while the server waits for it to read.
constexpr std::uint32_t kSmallFile = 16384;
constexpr std::size_t kSmallBatch = 32;

// A tree from a server goes no deeper than this many folders: one-letter
// folders fill DOS's 64-character paths there.
constexpr int kDeepestTree = 32;

// A listed date given to the folder the user named; a date the listing
// does not carry changes nothing.
void KeepDate(const std::string& path, std::uint16_t fatDate, std::uint16_t fatTime) {
  const fs::path p = LocalPath(path);
  std::int64_t seconds = 0;
  if (!FromFatStamp(fatDate, fatTime, seconds)) return;
  auto when = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
  std::error_code ec;
  fs::last_write_time(p, std::chrono::file_clock::from_sys(when), ec);
}

class Client {
 public:
  Client(ClientSession& session, Console& console, FilePrimitives& local)
      : s_(session), console_(console), local_(local) {}

  // Why a folder listed nothing, not even its own entry: not there, a
  // file, a folder the server may not enter, or a drive served empty.
  std::string NotListed(const RemotePath& dir) {
    if (dir.parts.empty()) return dir.Text() + ": the server lends nothing there (the drive is served empty; its log or start-up says why)";
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(dir, e, found) || !found) return dir.Text() + ": not found";
    if (!e.directory) return dir.Text() + ": not a directory";
    return dir.Text() + ": a folder the server cannot list (it may not enter it; its log says why)";
  }

  // With `withHost` (ls -l), each entry's name as the server's host holds
  // it follows, where the server tells it.
  int Ls(const RemotePath& where, bool withHost) {
    // A last part with a wildcard is a pattern in its directory.
    RemotePath dir = where;
    std::string pattern = "*";
    if (!dir.parts.empty() && HasWildcard(dir.parts.back())) {
      pattern = dir.parts.back();
      dir.parts.pop_back();
    }
    std::vector<RemoteEntry> entries;
    bool exists = false;
    if (!s_.List(dir, "*", entries, exists)) return Failed(where.Text());
    if (!exists) return Fail(NotListed(dir));
    if (pattern != "*") {
      // Matched here, on the whole listing, as the server matches: position
      // by position, without regard to case.
      std::erase_if(entries, [&](const RemoteEntry& e) { return !s_.Matches(e.name, pattern); });
      if (entries.empty()) return Fail(where.Text() + ": nothing matches");
    }
    for (const RemoteEntry& e : entries) {
      // A folder's own entries tell nothing a person asked for.
      if (e.name == "." || e.name == "..") continue;
      std::int64_t t = 0;
      char when[32] = "";
      // A drive's own "." entry carries no date (all bits set).
      bool dated = FromFatStamp(e.fatDate, e.fatTime, t);
      std::time_t tt = static_cast<std::time_t>(t);
      const std::tm* l = dated ? std::localtime(&tt) : nullptr;
      if (l != nullptr) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", l);
      // Escaped, and padded by characters, not bytes.
      std::string name = PaddedTo(Printable(e.name), 12);
      std::string host = withHost && !e.host.empty() ? "  " + Printable(e.host) : "";
      if (e.directory) {
        std::printf("%s  %10s  %-16s%s\n", name.c_str(), "<DIR>", when, host.c_str());
      } else {
        std::printf("%s  %10lu  %-16s%s\n", name.c_str(), static_cast<unsigned long>(e.size), when, host.c_str());
      }
    }
    return 0;
  }

  int Get(const RemotePath& from, const std::string& to, bool recursive) {
    inTree_ = recursive;
    if (recursive) {
      // With no LOCAL, the tree lands here under its own name (C:\GAMES in
      // ./GAMES; a drive's root in ./C).
      std::string into = !to.empty() ? to : from.parts.empty() ? std::string(1, from.drive) : from.parts.back();
      RemoteEntry self;
      bool dated = false;
      if (!from.parts.empty()) s_.Lookup(from, self, dated);
      // The folder the user named is made where missing; all below it is
      // made under its held handle.
      LocalFolder top(local_);
      if (FsResult r = top.OpenNamed(into, true); !r.Ok()) return Fail(top.Path() + ": " + local_.Describe(r));
      bool all = GetTree(from, top, 0);
      if (dated) KeepDate(top.Path(), self.fatDate, self.fatTime);
      return Tally(all);
    }
    if (!from.parts.empty() && HasWildcard(from.parts.back())) return GetMatching(from, to);
    return GetFile(from, to) ? 0 : 1;
  }

  int Put(const fs::path& from, const RemotePath& to, bool recursive) {
    inTree_ = recursive;
    if (recursive) return Tally(PutTree(from, to, false));
    return PutFile(from, to, nullptr) ? 0 : 1;
  }

  // A new command: its flags and counts of its own (folders swept of what
  // cut puts left stay swept for the session).
  void StartCommand(bool updateFlag, bool noClobberFlag, bool resumeFlag) {
    update = updateFlag;
    noClobber = noClobberFlag;
    resume = resumeFlag;
    inTree_ = false;
    fileCount_ = copiedCount_ = keptCount_ = 0;
    treeStart_ = std::chrono::steady_clock::now();
  }

  bool quiet = false;  // -q: no line per file copied
  // -u: a file whose size and time match on both sides is left as it is;
  // -n: an existing file is never replaced.
  bool update = false;
  bool noClobber = false;
  bool resume = false;

  // Whether a copy onto an existing file is left out by -u or -n, said so
  // (a line, as a copy has) when it is.
  bool LeftAsItIs(const std::string& from, const std::string& to, bool sameSizeAndTime) {
    const char* why = noClobber ? "exists there, left as it is (-n)"
                      : update && sameSizeAndTime ? "the same size and time there, left as it is (-u)"
                                                  : nullptr;
    if (why == nullptr) return false;
    if (!quiet) std::printf("%s -> %s: %s\n", Printable(from).c_str(), Printable(to).c_str(), why);
    ++keptCount_;
    return true;
  }

  int Cat(const RemotePath& path) {
    std::uint32_t size = 0;
    if (!s_.Get(path, stdout, size, nullptr)) return Failed(path.Text());
    std::fflush(stdout);
    return 0;
  }

  int Rm(const RemotePath& path) {
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Failed(path.Text());
    if (!found) return Fail(path.Text() + ": not found");
    if (e.directory) return Fail(path.Text() + ": is a directory (rm removes files only)");
    if (!s_.Simple(CommandCode::DELE, path, Packed(path.parts.back()))) return Failed(path.Text());
    // The server acknowledges whatever happened: look again.
    if (!s_.Lookup(path, e, found)) return Failed(path.Text());
    return found ? Fail(path.Text() + ": the server could not delete it (its log says why)") : 0;
  }

  int Mv(const RemotePath& path, const std::string& newName) {
    if (newName.find_first_of("\\/:") != std::string::npos) return MoveElsewhere(path, newName);
    if (std::string why = NewNameProblem(s_, newName); !why.empty()) return Fail(path.Text() + ": " + why);
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Failed(path.Text());
    if (!found) return Fail(path.Text() + ": not found");
    RemotePath target = path;
    target.parts.back() = newName;
    if (!s_.Lookup(target, e, found)) return Failed(target.Text());
    if (found) return Fail(target.Text() + ": exists already");
    Bytes names = Packed(path.parts.back());
    Bytes second = Packed(newName);
    names.insert(names.end(), second.begin(), second.end());
    if (!s_.Simple(CommandCode::RNAM, path, names)) return Failed(path.Text());
    if (!s_.Lookup(target, e, found)) return Failed(target.Text());
    return found ? 0 : Fail(path.Text() + ": the server could not rename it (its log says why)");
  }

  int Mkdir(const RemotePath& path) { return MakeDir(path, false) ? 0 : 1; }

  // mv into another folder of the same drive (the server's own request
  // MOVE): `where` is a path on the drive ("C:\OLD\", "\OLD\A.TXT") or
  // one from the entry's folder ("SUB\A.TXT", "..\A.TXT"); a folder that is
  // there takes the entry under its own name.
  int MoveElsewhere(const RemotePath& path, const std::string& where) {
    if (path.parts.empty()) return Fail(path.Text() + ": a drive's root is never moved");
    RemotePath target;
    if (where.size() >= 2 && where[1] == ':') {
      if (!ParseRemotePath(where, target)) return Fail(where + ": no drive and path, such as C:\\DOCS");
      if (UpperAscii(target.drive) != UpperAscii(path.drive)) {
        return Fail(where + ": mv moves within a drive (get and put copy between drives)");
      }
    } else {
      target.drive = path.drive;
      bool fromRoot = where[0] == '\\' || where[0] == '/';
      if (!fromRoot) target.parts.assign(path.parts.begin(), path.parts.end() - 1);
      RemotePath rest;
      if (!ParseRemotePath(std::string(1, path.drive) + ":\\" + where, rest)) return Fail(where + ": no path");
      target.parts.insert(target.parts.end(), rest.parts.begin(), rest.parts.end());
    }
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Failed(path.Text());
    if (!found) return Fail(path.Text() + ": not found");
    RemoteEntry there;
    bool exists = false;
    if (!target.parts.empty() && !s_.Lookup(target, there, exists)) return Failed(target.Text());
    if (target.parts.empty() || (exists && there.directory)) {
      target.parts.push_back(path.parts.back());
      if (!s_.Lookup(target, there, exists)) return Failed(target.Text());
    }
    if (exists) return Fail(target.Text() + ": exists already");
    if (target.parts.size() > 1) {
      RemotePath folder = target;
      folder.parts.pop_back();
      if (!s_.Lookup(folder, there, exists)) return Failed(folder.Text());
      if (!exists || !there.directory) return Fail(folder.Text() + ": no such folder");
    }
    const std::string& newName = target.parts.back();
    if (std::string why = NewNameProblem(s_, newName); !why.empty()) return Fail(target.Text() + ": " + why);
    if (!s_.Own()) return Fail(path.Text() + ": this server moves nothing between folders (it has no requests of comdrive's own)");
    Bytes payload = Packed(path.parts.back());
    for (std::size_t i = 0; i < target.parts.size(); ++i) {
      // The new name, then the folders from the root to it.
      const std::string& part = i == 0 ? newName : target.parts[i - 1];
      Bytes packed = Packed(part);
      payload.insert(payload.end(), packed.begin(), packed.end());
    }
    if (!s_.Simple(CommandCode::MOVE, path, payload)) {
      return Fail(path.Text() + ": the server could not move it to " + target.Text() + " (its log says why)");
    }
    return 0;
  }

  // What the server is and serves, as it tells it, a line at a time with
  // its control bytes escaped.
  int Info(const std::string& device) {
    if (!s_.Own()) return Fail(device + ": this server tells nothing of itself (it has no requests of comdrive's own)");
    std::vector<Answer> a;
    if (!s_.Exchange({Ask{CommandCode::INFO, 0, {}, -1}}, a)) return Fail(device + ": " + s_.error);
    if (a[0].header.code != REPLY_ACK) return Fail(device + ": the server refused to tell (it is older than info)");
    std::string text(a[0].data.begin(), a[0].data.end());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::printf("%s\n", Printable(text.substr(start, end - start)).c_str());
      start = end + 1;
    }
    std::printf("client: comdrive-client %s, %s\n", COMDRIVE_VERSION, s_.PageText().c_str());
    return 0;
  }

  // An empty folder removed (a request of the server's own): what is in
  // one that is not empty is named first, and nothing is removed.
  int Rmdir(const RemotePath& path) {
    if (path.parts.empty()) return Fail(path.Text() + ": a drive's root is never removed");
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Failed(path.Text());
    if (!found) return Fail(path.Text() + ": not found");
    if (!e.directory) return Fail(path.Text() + ": not a directory (rm removes files)");
    std::vector<RemoteEntry> entries;
    bool exists = false;
    if (!s_.List(path, "*", entries, exists)) return Failed(path.Text());
    std::erase_if(entries, [](const RemoteEntry& x) { return x.name == "." || x.name == ".."; });
    if (!entries.empty()) {
      return Fail(path.Text() + ": not empty (" + std::to_string(entries.size()) + " entr" +
                  (entries.size() == 1 ? "y" : "ies") + ", such as " + entries.front().name + "); not removed");
    }
    if (!s_.Own()) return Fail(path.Text() + ": this server removes no folders (it has no requests of comdrive's own)");
    if (!s_.Simple(CommandCode::RMDR, path, Packed(path.parts.back()))) {
      return Fail(path.Text() + ": the server could not remove it (its log says why)");
    }
    return 0;
  }

 private:
  Bytes Packed(const std::string& name) const { return s_.Packed(name); }
  // Whether a name can be one on the server: spelt in the code page, 8.3.
  bool DosName(const std::string& name) const {
    std::string dos;
    return s_.Spell(name, dos) && IsValidDosName(dos);
  }

  // The session's failure for `what`, said once: an interruption is told
  // at the end, by itself.
  int Failed(const std::string& what) {
    if (StopPending() || s_.error == "interrupted") return 1;
    return Fail(what + ": " + s_.error);
  }

  // A folder made where it is missing; `existingOk` (a tree's folder) takes
  // one that is there already, else that is a failure said so.
  bool MakeDir(const RemotePath& path, bool existingOk) {
    if (path.parts.empty()) return existingOk || Fail(path.Text() + ": a drive's root is there already") == 0;
    if (std::string why = NewNameProblem(s_, path.parts.back()); !why.empty()) {
      return Fail(path.Text() + ": " + why) == 0;
    }
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Failed(path.Text()) == 0;
    if (found && !e.directory) return Fail(path.Text() + ": exists and is a file") == 0;
    if (found) return existingOk || Fail(path.Text() + ": exists already") == 0;
    if (!s_.Simple(CommandCode::MDIR, path, Packed(path.parts.back()))) return Failed(path.Text()) == 0;
    if (!s_.Lookup(path, e, found)) return Failed(path.Text()) == 0;
    return (found && e.directory) || Fail(path.Text() + ": the server could not make it (its log says why)") == 0;
  }

  bool GetFile(const RemotePath& from, const std::string& to) {
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(from, e, found)) return Failed(from.Text()) == 0;
    if (!found) return Fail(from.Text() + ": not found") == 0;
    if (e.directory) return Fail(from.Text() + ": is a directory (get -r copies a tree)") == 0;
    // Into a folder under the server's name, or under the name the user gave.
    std::error_code ec;
    fs::path given = LocalPath(to);
    std::string folder = to;
    std::string name = LocalName(e);
    RemotePath listedIn = from;
    listedIn.parts.pop_back();
    if (!to.empty() && !fs::is_directory(given, ec)) {
      folder = PathText(given.parent_path());
      name = PathText(given.filename());
      if (name.empty()) return Fail(to + ": no such folder") == 0;
    } else if (!NameFits(listedIn, name)) {
      return false;
    }
    LocalFolder into(local_);
    if (FsResult r = into.OpenNamed(folder, false); !r.Ok()) return Fail(into.Path() + ": " + local_.Describe(r)) == 0;
    return GetListed(from, e, into, name);
  }

  // The name a listed entry takes here: the host's own name where the
  // server tells it and it can be made here as it is (a long name, its
  // case), else the listed 8.3 name.
  std::string LocalName(const RemoteEntry& e) const {
    if (!e.host.empty() && ListedNameProblem(e.host, local_).empty()) return e.host;
    return e.name;
  }

  // Whether a name listed in `folder` can be made here as it is; if not,
  // said so (the copy counts as not done).
  bool NameFits(const RemotePath& folder, const std::string& name) {
    std::string why = ListedNameProblem(name, local_);
    if (why.empty()) return true;
    Fail(folder.Text() + ": not copied: \"" + name + "\", as the server lists it, " + why);
    return false;
  }

  // Every file a pattern matches, into a local folder (here by default).
  int GetMatching(const RemotePath& pattern, const std::string& to) {
    RemotePath dir = pattern;
    dir.parts.pop_back();
    std::vector<RemoteEntry> entries;
    bool exists = false;
    if (!s_.List(dir, "*", entries, exists)) return Failed(pattern.Text());
    if (!exists) return Fail(NotListed(dir));
    LocalFolder into(local_);
    if (FsResult r = into.OpenNamed(to, false); !r.Ok()) {
      return Fail(into.Path() + ": " + local_.Describe(r) + " (a pattern copies into a folder)");
    }
    bool any = false;
    bool all = true;
    std::set<std::string> taken;
    for (const RemoteEntry& e : entries) {
      if (e.directory || !s_.Matches(e.name, pattern.parts.back())) continue;
      if (StopPending()) return 1;
      any = true;
      RemotePath child = Child(dir, e.name);
      std::string name = LocalName(e);
      all = NameFits(dir, name) && Unique(child, name, taken) && GetListed(child, e, into, name) && all;
    }
    if (!any) return Fail(pattern.Text() + ": nothing matches");
    return all ? 0 : 1;
  }

  // A listed name seen once in its folder: a second entry that comes out
  // as the same local name would overwrite the first.
  bool Unique(const RemotePath& from, const std::string& name, std::set<std::string>& taken) {
    if (taken.insert(UpperAscii(name)).second) return true;
    Fail(from.Text() + ": not copied: the server lists that name twice (differing only in case)");
    return false;
  }

  // A file as a listing showed it: no need to look it up again. Written
  // into its part file in `folder` first (see LocalFolder::OpenPart), and
  // given `name` only when whole, so an interrupted copy leaves no half
  // file under the real name. A copy cut short keeps its part, which `-c`
  // goes on from; a copy that came out unlike the server's file is taken
  // once more, whole.
  bool GetListed(const RemotePath& from, const RemoteEntry& e, LocalFolder& folder, const std::string& name) {
    std::uint32_t size = 0;
    bool ok = false;
    std::string summary;
    std::string part;
    std::int64_t when = 0;
    bool dated = FromFatStamp(e.fatDate, e.fatTime, when);
    if (HostEntry here; (update || noClobber) && folder.Look(name, here) && here.kind == EntryKind::File) {
      // FAT times count in steps of two seconds.
      bool same = here.size == e.size && dated && here.modified >= when - 2 && here.modified <= when + 2;
      if (LeftAsItIs(from.Text(), folder.PathOf(name), same)) return true;
    }
    bool goOn = resume;
    std::uint64_t held = 0;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
      std::FILE* out = nullptr;
      if (FsResult r = folder.OpenPart(name, goOn, out, part, held); !r.Ok()) {
        return Fail(folder.PathOf(part) + ": cannot write the copy there: " + local_.Describe(r)) == 0;
      }
      ClientSession::KeptPart kept{held, 0};
      if (held > 0) {
        if (FsResult r = folder.CrcOf(part, held, kept.crc); !r.Ok()) {
          std::fclose(out);
          return Fail(folder.PathOf(part) + ": cannot read the part kept: " + local_.Describe(r)) == 0;
        }
      }
      {
        Progress progress{console_, Printable(from.Text()), inTree_ && attempt == 0 ? ++fileCount_ : 0};
        ok = s_.Get(from, out, size, [&](std::uint32_t d, std::uint32_t t) { progress(d, t); }, e.size,
                    held > 0 ? &kept : nullptr);
        summary = progress.Summary(size, held);
      }
      errno = 0;
      bool flushed = std::fflush(out) == 0;
      int err = errno;
      // The copy keeps the file's date, set through the file itself.
      if (ok && flushed && dated) local_.SetModified(out, when);
      std::int64_t length = 0;
      local_.Length(out, length);
      if ((std::fclose(out) != 0 || !flushed) && ok) {
        ok = false;
        s_.error = "cannot write " + folder.PathOf(name) + ": " + std::strerror(flushed ? errno : err);
        folder.Discard(part);
        break;
      }
      if (ok) break;
      goOn = false;
      if (s_.partDiffered) {
        std::fprintf(stderr, "comdrive-client: %s: %s; copying it whole\n", Printable(from.Text()).c_str(),
                     s_.error.c_str());
        continue;
      }
      if (s_.mismatch && attempt == 0) {
        std::fprintf(stderr, "comdrive-client: %s: %s; copying it again\n", Printable(from.Text()).c_str(),
                     s_.error.c_str());
        continue;
      }
      // Cut short: what came is kept for -c, unless nothing did or it is
      // known to be wrong.
      if (s_.mismatch || length <= 0) {
        folder.Discard(part);
      } else {
        std::fprintf(stderr, "comdrive-client: %s: %lld bytes kept in %s; get -c goes on from there\n",
                     Printable(from.Text()).c_str(), static_cast<long long>(length),
                     Printable(folder.PathOf(part)).c_str());
      }
      break;
    }
    if (!ok) return Failed(from.Text()) == 0;
    if (FsResult r = folder.Commit(part, name); !r.Ok()) {
      folder.Discard(part);
      return Fail(folder.PathOf(name) + ": " + CommitProblem(r)) == 0;
    }
    if (!quiet) {
      std::printf("%s -> %s%s\n", Printable(from.Text()).c_str(), Printable(folder.PathOf(name)).c_str(), summary.c_str());
    }
    ++copiedCount_;
    return true;
  }

  // Small files of one folder as a batch (see ClientSession::GetSmall),
  // each written into its part file and given its name as GetListed does;
  // one that did not come whole goes alone, which says why. `batch` is
  // emptied.
  bool GetBatch(const RemotePath& from, std::vector<const RemoteEntry*>& batch, LocalFolder& folder) {
    std::vector<const RemoteEntry*> todo;
    std::vector<std::string> names;
    bool all = true;
    for (const RemoteEntry* e : batch) {
      std::int64_t when = 0;
      bool dated = FromFatStamp(e->fatDate, e->fatTime, when);
      std::string name = LocalName(*e);
      if (HostEntry here; (update || noClobber) && folder.Look(name, here) && here.kind == EntryKind::File) {
        bool same = here.size == e->size && dated && here.modified >= when - 2 && here.modified <= when + 2;
        if (LeftAsItIs(Child(from, e->name).Text(), folder.PathOf(name), same)) continue;
      }
      todo.push_back(e);
      names.push_back(e->name);
    }
    batch.clear();
    if (todo.empty()) return true;
    auto start = std::chrono::steady_clock::now();
    std::vector<Bytes> data;
    std::vector<bool> whole;
    if (!s_.GetSmall(from, names, data, whole)) {
      fileCount_ += static_cast<int>(todo.size());
      return Failed(from.Text()) == 0;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(todo.size());
    for (std::size_t i = 0; i < todo.size(); ++i) {
      const RemoteEntry& e = *todo[i];
      RemotePath child = Child(from, e.name);
      std::string name = LocalName(e);
      if (!whole[i] || StopPending()) {
        if (!StopPending()) all = GetListed(child, e, folder, name) && all;
        continue;
      }
      ++fileCount_;
      std::string part;
      std::uint64_t held = 0;
      std::FILE* out = nullptr;
      if (FsResult r = folder.OpenPart(name, false, out, part, held); !r.Ok()) {
        all = Fail(folder.PathOf(part) + ": cannot write the copy there: " + local_.Describe(r)) == 0 && false;
        continue;
      }
      errno = 0;
      bool written = std::fwrite(data[i].data(), 1, data[i].size(), out) == data[i].size() && std::fflush(out) == 0;
      int err = errno;
      std::int64_t when = 0;
      if (written && FromFatStamp(e.fatDate, e.fatTime, when)) local_.SetModified(out, when);
      if (std::fclose(out) != 0 || !written) {
        folder.Discard(part);
        all = Fail("cannot write " + folder.PathOf(name) + ": " + std::strerror(written ? errno : err)) == 0 && false;
        continue;
      }
      if (FsResult r = folder.Commit(part, name); !r.Ok()) {
        folder.Discard(part);
        all = Fail(folder.PathOf(name) + ": " + CommitProblem(r)) == 0 && false;
        continue;
      }
      if (!quiet) {
        std::printf("%s -> %s (%zu bytes in %.2f s, %s/s)\n", Printable(child.Text()).c_str(),
                    Printable(folder.PathOf(name)).c_str(), data[i].size(), seconds,
                    Amount(seconds > 0 ? static_cast<double>(data[i].size()) / seconds : 0.0).c_str());
      }
      ++copiedCount_;
    }
    return all;
  }

  // A folder and all below it, `depth` folders below where the copy began.
  // Each folder keeps its listed date once its content is in.
  bool GetTree(const RemotePath& from, LocalFolder& here, int depth) {
    std::vector<RemoteEntry> entries;
    bool exists = false;
    if (!s_.List(from, "*", entries, exists)) return Failed(from.Text()) == 0;
    if (!exists) return Fail(NotListed(from)) == 0;
    bool all = true;
    std::set<std::string> taken;
    // Small files wait to go in batches of one exchange each.
    std::vector<const RemoteEntry*> small;
    for (const RemoteEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      if (StopPending()) return false;
      RemotePath child = Child(from, e.name);
      std::string name = LocalName(e);
      if (!NameFits(from, name) || !Unique(child, name, taken)) {
        all = false;
        continue;
      }
      if (!e.directory && e.size <= kSmallFile && !resume) {
        small.push_back(&e);
        if (small.size() == kSmallBatch) all = GetBatch(from, small, here) && all;
        continue;
      }
      if (!e.directory) {
        all = GetListed(child, e, here, name) && all;
        continue;
      }
      // One-letter folders fill a DOS path's 64 characters at this depth:
      // a server that lists deeper lists folders without end.
      if (depth >= kDeepestTree) {
        all = Fail(child.Text() + ": not copied: deeper than " + std::to_string(kDeepestTree) +
                   " folders, more than any DOS path holds") == 0 && false;
        continue;
      }
      LocalFolder sub(local_);
      bool made = false;
      if (FsResult r = here.Sub(name, sub, made); !r.Ok()) {
        all = Fail(here.PathOf(name) + ": " + (r.failure == FsFailure::NotDirectory ? "there, and not a folder (a file or a link)" : local_.Describe(r))) == 0 && false;
        continue;
      }
      all = GetTree(child, sub, depth + 1) && all;
      std::int64_t when = 0;
      if (FromFatStamp(e.fatDate, e.fatTime, when)) here.SetDate(name, when);
    }
    if (!small.empty() && !StopPending()) all = GetBatch(from, small, here) && all;
    return all;
  }

  // What a put found in a target folder: its entries by upper-case name.
  using Listing = std::map<std::string, RemoteEntry>;

  // The entry `path` names: from the folder's listing where the caller has
  // it, else looked up on the server. False only when the line failed.
  bool Find(const RemotePath& path, const Listing* known, RemoteEntry& entry, bool& found) {
    if (known == nullptr) return s_.Lookup(path, entry, found);
    auto it = known->find(s_.Upper(path.parts.back()));
    found = it != known->end();
    if (found) entry = it->second;
    return true;
  }

  // Why a whole copy could not be given its name here.
  std::string CommitProblem(const FsResult& r) const {
    return r.failure == FsFailure::IsDirectory    ? "a folder of that name is there"
           : r.failure == FsFailure::NoPermission ? "something other than a plain file (a link?) has that name; not replaced"
                                                  : local_.Describe(r);
  }

  // Temporary files a put cut short left in a folder are removed, once per
  // folder and run, and said so.
  void Sweep(const RemotePath& folder, const Listing* known) {
    if (!swept_.insert(s_.Upper(folder.Text())).second) return;
    std::vector<RemoteEntry> left;
    if (known != nullptr) {
      for (const auto& [upper, e] : *known) {
        if (!e.directory && IsTempName(e.name)) left.push_back(e);
      }
    } else {
      bool exists = false;
      if (!s_.List(folder, "CD*.$$$", left, exists)) return;  // a broken line shows at the copy itself
    }
    for (const RemoteEntry& e : left) {
      if (e.directory || !IsTempName(e.name)) continue;
      RemotePath temp = Child(folder, e.name);
      if (s_.Simple(CommandCode::DELE, temp, Packed(e.name))) {
        std::fprintf(stderr, "comdrive-client: %s: removed, left by a put cut short (%u bytes)\n",
                     temp.Text().c_str(), e.size);
      }
    }
  }

  // One local file to the server, under a temporary name first and given
  // its place only when whole and checked: an interrupted or broken copy
  // leaves the old file as it was. `known`: the target folder's listing,
  // where the caller has it.
  bool PutFile(const fs::path& from, RemotePath to, const Listing* known) {
    std::error_code ec;
    fs::file_status st = fs::status(from, ec);
    if (!fs::exists(st)) return Fail(PathText(from) + ": no such file") == 0;
    if (fs::is_directory(st)) return Fail(PathText(from) + ": is a directory (put -r copies a tree)") == 0;
    if (!fs::is_regular_file(st)) return Fail(PathText(from) + ": not a regular file") == 0;
    RemoteEntry e;
    bool found = false;
    if (known == nullptr) {
      if (!to.parts.empty() && !s_.Lookup(to, e, found)) return Failed(to.Text()) == 0;
      if (to.parts.empty() || (found && e.directory)) to.parts.push_back(PathText(from.filename()));
    }
    const std::string& name = to.parts.back();
    RemotePath folder = to;
    folder.parts.pop_back();
    // A long name goes as it is to a server that takes names as its host
    // spells them; whether it does shows in a listing.
    if (!DosName(name) && !s_.LongNamesKnown()) {
      std::vector<RemoteEntry> none;
      bool exists = false;
      if (!s_.List(folder, "CD*.$$$", none, exists)) return Failed(folder.Text()) == 0;
    }
    if (!DosName(name) && !s_.LongNames()) {
      return Fail(PathText(from) + ": " + name + " is no 8.3 name in the DOS " + s_.PageText() +
                  " (the server takes no long names); give one: put LOCAL " + to.Text().substr(0, 2) +
                  "\\...\\NAME.EXT") == 0;
    }
    // -c goes on with what cut puts left; any other put clears them away.
    if (!resume) Sweep(folder, known);
    std::uint64_t size = fs::file_size(from, ec);
    if (ec) return Fail(PathText(from) + ": " + ec.message()) == 0;
    // Sizes and positions on the wire are 32 bits.
    if (size > 0xFFFFFFFFu) {
      return Fail(PathText(from) + ": not copied: 4 GiB or more, and a DOS file holds at most 4 GiB - 1 bytes") == 0;
    }
    std::uint16_t fatDate = 0;
    std::uint16_t fatTime = 0;
    LocalStamp(from, fatDate, fatTime);
    if (update || noClobber) {
      RemoteEntry there;
      bool exists = false;
      if (!Find(to, known, there, exists)) return Failed(to.Text()) == 0;
      if (exists && !there.directory &&
          LeftAsItIs(PathText(from), to.Text(),
                     there.size == size && there.fatDate == fatDate && there.fatTime == fatTime)) {
        return true;
      }
    }
    RemotePath temp = to;
    temp.parts.back() = TempName(to);
    // With -c, what a put cut short left under the temporary name is gone
    // on from where its bytes match the local file's.
    ClientSession::KeptPart kept;
    if (resume && s_.Own()) {
      RemoteEntry left;
      bool there = false;
      if (!Find(temp, known, left, there)) return Failed(to.Text()) == 0;
      if (there && !left.directory && left.size > 0 && left.size <= size) kept.size = left.size;
    }
    bool ok = false;
    bool sent = false;
    std::string summary;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
      std::FILE* in = OpenNamedFile(PathText(from), "rb");
      if (in == nullptr) return Fail(PathText(from) + ": " + std::strerror(errno)) == 0;
      if (kept.size > 0 && !LocalCrc(in, kept.size, kept.crc)) {
        std::fclose(in);
        return Fail(PathText(from) + ": cannot read it: " + std::strerror(errno)) == 0;
      }
      {
        Progress progress{console_, PathText(from), inTree_ && attempt == 0 ? ++fileCount_ : 0};
        ok = s_.Put(temp, to, in, size, fatDate, fatTime, [&](std::uint64_t d, std::uint64_t t) {
          sent = true;
          progress(d, t);
        }, kept.size > 0 ? &kept : nullptr);
        summary = progress.Summary(size, s_.partDiffered ? 0 : kept.size);
      }
      std::fclose(in);
      kept = ClientSession::KeptPart{};
      if (s_.partDiffered) {
        std::fprintf(stderr, "comdrive-client: %s: the part kept there was unlike the local file; it was copied whole\n",
                     to.Text().c_str());
      }
      if (ok || !s_.mismatch || attempt > 0) break;
      std::fprintf(stderr, "comdrive-client: %s: %s; copying it again\n", to.Text().c_str(), s_.error.c_str());
    }
    std::string why = s_.error;
    if (ok && !s_.Own()) {
      ok = ReplaceByName(temp, to, known);
      if (!ok) why = s_.error;
    }
    if (!ok) {
      // A copy cut short keeps what reached the server, for -c; one known
      // to be wrong, or that never began, is removed (the server
      // acknowledges DELE whatever happened).
      bool keep = s_.Own() && sent && !s_.mismatch;
      if (!keep) s_.Simple(CommandCode::DELE, temp, Packed(temp.parts.back()));
      if (keep) {
        std::fprintf(stderr, "comdrive-client: %s: what was sent is kept in %s; put -c goes on from there\n",
                     to.Text().c_str(), temp.Text().c_str());
      }
      if (StopPending() || why == "interrupted") return false;
      return Fail(to.Text() + ": " + why) == 0;
    }
    if (!quiet) std::printf("%s -> %s%s\n", PathText(from).c_str(), to.Text().c_str(), summary.c_str());
    ++copiedCount_;
    return true;
  }

  // The name a put to `to` writes under, unlike any a user gives: "CD",
  // six characters of a hash of the target's path, extension $$$. The same
  // target has the same one in every run, so -c finds what an earlier put
  // left.
  std::string TempName(const RemotePath& to) const {
    static const char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
    std::uint32_t v = 2166136261u;  // FNV-1a
    for (char c : s_.Upper(to.Text())) v = (v ^ static_cast<std::uint8_t>(c)) * 16777619u;
    std::string name = "CD";
    for (int i = 0; i < 6; ++i, v >>= 5) name += kDigits[v & 31];
    return name + ".$$$";
  }

  // The CRC-32 of a local file's first `length` bytes; the stream is left
  // at the start.
  static bool LocalCrc(std::FILE* in, std::uint64_t length, std::uint32_t& crc) {
    std::vector<std::uint8_t> block(1 << 16);
    crc = 0;
    errno = 0;
    while (length > 0) {
      std::size_t n = std::fread(block.data(), 1, static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size())), in);
      if (n == 0) return false;
      crc = Crc32(block.data(), n, crc);
      length -= n;
    }
    std::rewind(in);
    return true;
  }

  // Without the server's own replace: an existing file of the name goes
  // only now, and the copy is renamed to it. Looked at afterwards, since
  // the server acknowledges DELE and RNAM whatever happened.
  bool ReplaceByName(const RemotePath& temp, const RemotePath& to, const Listing* known) {
    RemoteEntry e;
    bool found = false;
    if (!Find(to, known, e, found)) return false;
    if (found && e.directory) {
      s_.error = "is a directory";
      return false;
    }
    if (found && !s_.Simple(CommandCode::DELE, to, Packed(to.parts.back()))) return false;
    Bytes names = Packed(temp.parts.back());
    Bytes second = Packed(to.parts.back());
    names.insert(names.end(), second.begin(), second.end());
    if (!s_.Simple(CommandCode::RNAM, temp, names) || !s_.Lookup(to, e, found)) return false;
    if (!found) s_.error = "the server could not give the copy its name (its log says why)";
    return found;
  }

  // A local folder and all below it. The target folder is listed once;
  // what is there already, and what this put made, is known from that.
  bool PutTree(const fs::path& from, const RemotePath& to, bool madeNow) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return Fail(PathText(from) + ": not a directory") == 0;
    if (!madeNow && !to.parts.empty() && !MakeDir(to, true)) return false;
    bool all = true;
    // Names the server would take for one (they differ only in case) are
    // told before anything is copied, and none of them is written: either
    // would overwrite the other.
    std::vector<fs::directory_entry> entries;
    std::map<std::string, std::vector<std::string>> byUpper;
    for (const fs::directory_entry& d : fs::directory_iterator(from, ec)) {
      entries.push_back(d);
      byUpper[s_.Upper(PathText(d.path().filename()))].push_back(PathText(d.path().filename()));
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    Listing listed;
    if (!madeNow) {
      std::vector<RemoteEntry> there;
      bool exists = false;
      if (!s_.List(to, "*", there, exists)) return Failed(to.Text()) == 0;
      for (const RemoteEntry& e : there) {
        if (e.name == "." || e.name == "..") continue;
        listed[s_.Upper(e.name)] = e;
        // Found by its host name too, which a long local name is.
        if (!e.host.empty()) listed.emplace(s_.Upper(e.host), e);
      }
    }
    // An entry listed under its alias (a host name that differs from it).
    auto alias = [&](const std::string& upper) {
      auto it = listed.find(upper);
      return it != listed.end() && upper.find('~') != std::string::npos &&
             (it->second.host.empty() || s_.Upper(it->second.host) != upper);
    };
    // A listed name with a tilde may be the alias of a longer name there
    // (a tree fetched with get -r holds such names): copying over it would
    // put a short-named file in that file's place. The wire does not tell
    // an alias from a host name of that form, so such a name is left to a
    // single put, where the user names the target.
    for (const auto& [upper, names] : byUpper) {
      if (names.size() == 1 && alias(upper)) {
        all = Fail(PathText(from / names.front()) + ": not copied: " + upper +
                   " is listed on the server and may stand for a longer name there; copy it with put") == 0 &&
              all;
      }
      if (names.size() < 2) continue;
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      all = Fail(PathText(from / names.front()) + ": not copied: " + list +
                 " would be one name on the server (they differ only in case)") == 0 && all;
    }
    // Small files wait to go in batches of one exchange each.
    std::vector<SmallFile> small;
    for (const fs::directory_entry& d : entries) {
      if (StopPending()) return false;
      std::string name = PathText(d.path().filename());
      std::string upper = s_.Upper(name);
      if (byUpper[upper].size() > 1 || alias(upper)) continue;
      bool longName = !DosName(name);
      if (longName && !s_.LongNames()) {
        all = Fail(PathText(d.path()) + ": skipped, " + name + " is no 8.3 name in the DOS " + s_.PageText() +
                   " (the server takes no long names)") == 0 && all;
        continue;
      }
      RemotePath child = Child(to, name);
      auto it = listed.find(upper);
      if (d.is_directory()) {
        if (it != listed.end() && !it->second.directory) {
          all = Fail(child.Text() + ": exists and is a file") == 0 && all;
          continue;
        }
        bool made = false;
        if (it == listed.end() && longName) {
          // Made under its long name; the way to it goes by the name the
          // server lists for it.
          if (!s_.MakeLongFolder(to, name)) {
            all = Failed(child.Text()) == 0 && all;
            continue;
          }
          std::vector<RemoteEntry> now;
          bool exists = false;
          if (!s_.List(to, "*", now, exists)) {
            all = Failed(to.Text()) == 0 && all;
            continue;
          }
          auto made = std::find_if(now.begin(), now.end(), [&](const RemoteEntry& e) { return e.host == name; });
          if (made == now.end() || !made->directory) {
            all = Fail(child.Text() + ": the server could not make it (its log says why)") == 0 && all;
            continue;
          }
          listed[upper] = *made;
          all = PutTree(d.path(), Child(to, made->name), true) && all;
          continue;
        }
        if (it != listed.end()) child = Child(to, it->second.name);
        if (it == listed.end()) {
          // Made here, and known to be empty: no need to list it.
          RemoteEntry e;
          bool found = false;
          if (!s_.Simple(CommandCode::MDIR, child, Packed(name)) || !s_.Lookup(child, e, found)) {
            all = Failed(child.Text()) == 0 && all;
            continue;
          }
          if (!found || !e.directory) {
            all = Fail(child.Text() + ": the server could not make it (its log says why)") == 0 && all;
            continue;
          }
          made = true;
          listed[upper] = e;
        }
        all = PutTree(d.path(), child, made) && all;
        continue;
      }
      if (it != listed.end() && it->second.directory) {
        all = Fail(child.Text() + ": is a directory on the server") == 0 && all;
        continue;
      }
      // A file there under a long name keeps the host's spelling of it.
      if (longName && it != listed.end() && !it->second.host.empty()) child.parts.back() = it->second.host;
      std::string listedName = it != listed.end() ? it->second.name : name;
      std::error_code sizeError;
      if (!resume && s_.Own() && d.is_regular_file() && d.file_size(sizeError) <= kSmallFile && !sizeError) {
        small.push_back(SmallFile{d.path(), child, upper, listedName});
        if (small.size() == kSmallBatch) all = PutBatch(to, small, listed) && all;
        continue;
      }
      all = PutOne(d.path(), child, upper, listedName, listed) && all;
    }
    if (!small.empty() && !StopPending()) all = PutBatch(to, small, listed) && all;
    return all;
  }

  // A file of a tree put alone; the folder's listing learns of it.
  bool PutOne(const fs::path& from, const RemotePath& to, const std::string& upper, const std::string& listedName,
              Listing& listed) {
    if (!PutFile(from, to, &listed)) return false;
    RemoteEntry e;
    e.name = listedName;
    listed[upper] = e;
    return true;
  }

  // A small file of a tree waiting for its batch.
  struct SmallFile {
    fs::path from;
    RemotePath to;
    std::string upper;       // its name as the folder's listing keys it
    std::string listedName;  // the name the listing will show
  };

  // Small files of one folder as a batch (see ClientSession::PutSmall),
  // each under its temporary name and put in its place as PutFile does;
  // one that was not put in place, or could not be read here, goes alone,
  // which says why. `batch` is emptied.
  bool PutBatch(const RemotePath& folder, std::vector<SmallFile>& batch, Listing& listed) {
    Sweep(folder, &listed);
    std::vector<SmallFile> todo;
    std::vector<ClientSession::SmallPut> files;
    bool all = true;
    for (SmallFile& f : batch) {
      ClientSession::SmallPut put;
      LocalStamp(f.from, put.fatDate, put.fatTime);
      std::error_code ec;
      std::uint64_t size = fs::file_size(f.from, ec);
      if (update || noClobber) {
        RemoteEntry there;
        bool exists = false;
        if (!ec && Find(f.to, &listed, there, exists) && exists && !there.directory &&
            LeftAsItIs(PathText(f.from), f.to.Text(),
                       there.size == size && there.fatDate == put.fatDate && there.fatTime == put.fatTime)) {
          continue;
        }
      }
      bool read = false;
      if (std::FILE* in = ec ? nullptr : OpenNamedFile(PathText(f.from), "rb")) {
        put.data.resize(static_cast<std::size_t>(size));
        read = std::fread(put.data.data(), 1, put.data.size(), in) == put.data.size() && std::fgetc(in) == EOF;
        std::fclose(in);
      }
      if (!read) {
        all = PutOne(f.from, f.to, f.upper, f.listedName, listed) && all;
        continue;
      }
      put.target = f.to;
      put.temp = f.to;
      put.temp.parts.back() = TempName(f.to);
      files.push_back(std::move(put));
      todo.push_back(std::move(f));
    }
    batch.clear();
    if (todo.empty()) return all;
    auto start = std::chrono::steady_clock::now();
    std::vector<bool> placed;
    if (!s_.PutSmall(files, placed)) {
      fileCount_ += static_cast<int>(todo.size());
      if (StopPending() || s_.error == "interrupted") return false;
      return Failed(folder.Text()) == 0;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(todo.size());
    for (std::size_t i = 0; i < todo.size(); ++i) {
      const SmallFile& f = todo[i];
      if (!placed[i]) {
        if (!StopPending()) all = PutOne(f.from, f.to, f.upper, f.listedName, listed) && all;
        continue;
      }
      ++fileCount_;
      if (!quiet) {
        std::size_t bytes = files[i].data.size();
        std::printf("%s -> %s (%zu bytes in %.2f s, %s/s)\n", PathText(f.from).c_str(), f.to.Text().c_str(), bytes,
                    seconds, Amount(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0).c_str());
      }
      ++copiedCount_;
      RemoteEntry e;
      e.name = f.listedName;
      listed[f.upper] = e;
    }
    return all;
  }

  // The end of a tree's copy: how many files it took, and the status.
  // The tree's last line counts the files copied; where some were not,
  // of how many tried.
  int Tally(bool all) {
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - treeStart_).count();
    std::string kept = keptCount_ == 0 ? std::string() : ", " + std::to_string(keptCount_) + " left as they were";
    if (!quiet && all) {
      std::printf("%d file%s in %.2f s%s\n", copiedCount_, copiedCount_ == 1 ? "" : "s", seconds, kept.c_str());
    } else if (!quiet) {
      std::printf("%d of %d file%s copied in %.2f s%s, not all copied\n", copiedCount_, fileCount_,
                  fileCount_ == 1 ? "" : "s", seconds, kept.c_str());
    }
    return all ? 0 : 1;
  }

  ClientSession& s_;
  Console& console_;
  FilePrimitives& local_;
  bool inTree_ = false;
  int fileCount_ = 0;    // files a tree copy tried
  int copiedCount_ = 0;  // of those, the ones copied whole
  int keptCount_ = 0;    // files -u or -n left as they were
  std::set<std::string> swept_;
  std::chrono::steady_clock::time_point treeStart_ = std::chrono::steady_clock::now();
};

// One command's words: the verb, its flags and the rest.
struct Command {
  std::string verb;
  std::vector<std::string> rest;
  bool recursive = false;
  bool update = false;
  bool noClobber = false;
  bool resume = false;
  bool longList = false;  // ls -l
};

// The words of one command checked: 0, or a wrong command told (status 2)
// with nothing done.
int ParseCommand(const std::vector<std::string>& words, Command& c) {
  c = Command{};
  c.verb = words[0];
  c.rest.assign(words.begin() + 1, words.end());
  // get and put take -r (a tree), -u (update), -n (no clobber) and -c (go
  // on), in any order before their paths.
  std::vector<std::string>& rest = c.rest;
  if (c.verb == "ls" && !rest.empty() && rest[0] == "-l") {
    c.longList = true;
    rest.erase(rest.begin());
  }
  while (!rest.empty() && (rest[0] == "-r" || rest[0] == "-u" || rest[0] == "-n" || rest[0] == "-c")) {
    (rest[0] == "-r" ? c.recursive : rest[0] == "-u" ? c.update : rest[0] == "-c" ? c.resume : c.noClobber) = true;
    if (c.verb != "get" && c.verb != "put") return Wrong(c.verb, rest[0] + " is for get and put only");
    rest.erase(rest.begin());
  }
  if (c.update && c.noClobber) return Wrong(c.verb, "give -u (replace what differs) or -n (replace nothing), not both");
  // Each command with the words it takes, so that a word too many is told
  // and nothing done, rather than left out.
  struct Verb {
    const char* name;
    std::size_t least;
    std::size_t most;
    const char* words;
  };
  static const Verb kVerbs[] = {
      {"ping", 0, 0, "no words"},           {"ls", 1, 1, "[-l] REMOTE"},   {"get", 1, 2, "REMOTE [LOCAL]"},
      {"put", 2, 2, "LOCAL REMOTE"},        {"cat", 1, 1, "REMOTE"},  {"rm", 1, 1, "REMOTE"},
      {"mv", 2, 2, "REMOTE NEWNAME"},       {"mkdir", 1, 1, "REMOTE (quote a name with spaces)"},
      {"rmdir", 1, 1, "REMOTE"},           {"info", 0, 0, "no words"},
      {"shell", 0, 0, "no words (the commands come from standard input)"},
  };
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (c.verb == v.name) verb = &v;
  }
  if (verb == nullptr) {
    return Wrong(c.verb, "no such command (ping, info, ls, get, put, cat, rm, mv, mkdir, rmdir, shell)");
  }
  if (rest.size() < verb->least || rest.size() > verb->most) {
    return Wrong(c.verb, std::string("give ") + verb->words + " (" + std::to_string(rest.size()) + " given)");
  }
  return 0;
}

// A line of a session split into words: blanks part them, and '...' or
// "..." keep blanks in one; a backslash is a character like any other (DOS
// paths are full of them). False for a quote left open.
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char ch : line) {
    if (quote != 0) {
      if (ch == quote) {
        quote = 0;
      } else {
        word += ch;
      }
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      inWord = true;
    } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return quote == 0;
}

// One command on a line already open; its status.
int RunCommand(const std::string& device, const Command& c, Client& client, ClientSession& session) {
  client.StartCommand(c.update, c.noClobber, c.resume);
  const std::vector<std::string>& rest = c.rest;
  auto remote = [&](std::size_t i, RemotePath& p) {
    if (i >= rest.size() || !ParseRemotePath(rest[i], p)) {
      std::fprintf(stderr, "comdrive-client: %s: give a drive and a path, such as C:\\DOCS\\README.TXT\n",
                   i < rest.size() ? rest[i].c_str() : "(nothing)");
      return false;
    }
    return true;
  };
  const std::string& command = c.verb;
  RemotePath path;
  if (command == "ping") {
    if (!session.Ping()) return Fail(device + ": " + session.error);
    std::printf("server answered\n");
    return 0;
  }
  int status = 2;
  if (command == "ls") status = remote(0, path) ? client.Ls(path, c.longList) : 2;
  if (command == "cat") status = remote(0, path) ? client.Cat(path) : 2;
  if (command == "rm") status = remote(0, path) ? client.Rm(path) : 2;
  if (command == "mkdir") status = remote(0, path) ? client.Mkdir(path) : 2;
  if (command == "rmdir") status = remote(0, path) ? client.Rmdir(path) : 2;
  if (command == "info") status = client.Info(device);
  if (command == "mv") status = remote(0, path) ? client.Mv(path, rest[1]) : 2;
  if (command == "get" && remote(0, path)) {
    status = client.Get(path, rest.size() > 1 ? rest[1] : std::string(), c.recursive);
  }
  if (command == "put" && remote(1, path)) status = client.Put(LocalPath(rest[0]), path, c.recursive);
  // A broken line ends a session: what the server holds is not known.
  return status;
}

// Commands read from standard input, one a line, on one line to the
// server: one start-up exchange for them all, and the drives' state kept
// between them. A person at a terminal gets a prompt. The status: 0 when
// every command did its work, else the last failing command's.
int RunShell(const std::string& device, Client& client, ClientSession& session, bool prompt) {
  int status = 0;
  std::string line;
  for (;;) {
    if (prompt) {
      std::printf("comdrive-client> ");
      std::fflush(stdout);
    }
    line.clear();
    int ch = 0;
    while ((ch = std::getchar()) != EOF && ch != '\n') line += static_cast<char>(ch);
    if (ch == EOF && line.empty()) break;
    std::vector<std::string> words;
    if (!SplitWords(line, words)) {
      status = Wrong(line, "a quote is left open");
      continue;
    }
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "exit" || words[0] == "quit") break;
    if (words[0] == "help") {
      std::fputs(kShellHelp, stdout);
      continue;
    }
    Command c;
    if (int wrong = ParseCommand(words, c); wrong != 0) {
      status = wrong;
      continue;
    }
    if (c.verb == "shell") {
      status = Wrong(c.verb, "already in a session");
      continue;
    }
    if (int done = RunCommand(device, c, client, session); done != 0) status = done;
    if (StopPending()) break;
    if (session.LineLost()) {
      std::fprintf(stderr, "comdrive-client: %s: the line went away; the session ends\n", device.c_str());
      break;
    }
    if (ch == EOF) break;
  }
  if (prompt && !StopPending()) std::printf("\n");
  return status;
}

// What the command line sets before the command, and the words left.
struct ClientOptions {
  std::int32_t baud = 115200;
  bool baudGiven = false;
  bool quiet = false;
  bool verbose = false;
  bool cts = true;  // hardware flow control, as the server's -nocts and -norts turn it off
  bool rts = true;
  int timeoutMs = 3000;
  const CodePage* page = CodePage::Find(437);
  std::vector<std::string> args;  // DEVICE, the command and its words
};

// Reads the options, which may stand anywhere before the command's own
// arguments. -1 to go on; else the status to end with (help and version
// shown, or an option refused).
int TakeOptions(const std::vector<std::string>& given, ClientOptions& o) {
  for (std::size_t i = 1; i < given.size(); ++i) {
    const std::string& w = given[i];
    bool beforeCommand = o.args.size() < 2;
    if (w == "--help" || w == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (w == "--version") {
      std::printf("comdrive-client %s\n", COMDRIVE_VERSION);
      return 0;
    }
    if (w.rfind("--baud=", 0) == 0) {
      std::string value = w.substr(7);
      char* end = nullptr;
      long rate = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || rate < 1 || rate > 4000000) {
        return Wrong(w, "the bit rate must be a number, such as --baud=9600");
      }
      o.baud = static_cast<std::int32_t>(rate);
      o.baudGiven = true;
    } else if (w == "--nocts") {
      o.cts = false;
    } else if (w == "--norts") {
      o.rts = false;
    } else if (w == "-q" || w == "--quiet") {
      o.quiet = true;
    } else if (w == "-v" || w == "--verbose") {
      o.verbose = true;
    } else if (w.rfind("--codepage=", 0) == 0) {
      std::string value = w.substr(11);
      char* end = nullptr;
      long number = std::strtol(value.c_str(), &end, 10);
      o.page = value.empty() || *end != '\0' ? nullptr : CodePage::Find(static_cast<int>(number));
      if (o.page == nullptr) return Wrong(w, CodePage::KnownText());
    } else if (w.rfind("--timeout=", 0) == 0) {
      std::string value = w.substr(10);
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(seconds >= 0.1 && seconds <= 600)) {
        return Wrong(w, "the time-out is seconds from 0.1 to 600, such as --timeout=5");
      }
      o.timeoutMs = static_cast<int>(seconds * 1000);
    } else if (beforeCommand && w.size() > 1 && w[0] == '-' && w != "-") {
      return Wrong(w, "unknown option");
    } else {
      o.args.push_back(w);
    }
  }
  if (o.args.empty()) return Wrong("the command line", "no DEVICE and no command");
  if (o.args.size() < 2) return Wrong(o.args[0], "a command must follow DEVICE");
  const std::string& device = o.args[0];
  if (const char* problem = TcpLineNameProblem(device.c_str())) return Wrong(device, problem);
  if (o.baudGiven && IsTcpLineName(device.c_str())) {
    std::fprintf(stderr, "comdrive-client: %s: a TCP line has no bit rate; --baud does not apply there\n",
                 device.c_str());
  }
  return -1;
}

// Opens the device as COM1 with the server's default line settings. ""
// when it opened, else why not, naming the device.
std::string OpenLine(ChannelTable& channels, ChannelIndex channel, SerialDevices& devices, const ClientOptions& o) {
  const std::string& device = o.args[0];
  channels.InitChannelTable();
  channels.SetStreamMode(channel, 0, device.c_str());
  channels.ConfigureChannel(channel, ChannelSettings{o.cts, o.rts, 3, 0, 1, ChannelTable::BaudIndexFor(o.baud)});
  if (channels.OpenChannel(channel, "rwb")) return "";
  // The device layer's reason names the device and what failed; its advice
  // of the server's -str is no option here.
  std::string why = devices.FailureText();
  if (std::size_t str = why.find(", or -str"); str != std::string::npos) {
    why.erase(str);
    why += ", or a line such as tcp:HOST:PORT";
  }
  if (why.compare(0, device.size() + 1, device + ":") == 0) return why;
  return "cannot open " + device + ": " + why;
}

int Run(int argc, char** argv) {
  ClientOptions options;
  // In UTF-8, as typed, on every system.
  if (int status = TakeOptions(ProgramArguments(argc, argv), options); status >= 0) return status;
  const std::string device = options.args[0];
  std::vector<std::string> words(options.args.begin() + 1, options.args.end());
  Command command;
  if (int wrong = ParseCommand(words, command); wrong != 0) return wrong;

  HostServices host = MakeHostServices();
  ChannelTable channels(*host.devices, *host.clock);
  const ChannelIndex kChannel = 2;
  if (std::string why = OpenLine(channels, kChannel, *host.devices, options); !why.empty()) return Fail(why);
  ClientSession session(channels, kChannel, *host.clock);
  session.replyGapMs = options.timeoutMs;
  session.verbose = options.verbose;
  session.SetCodePage(*options.page);
  // Interrupt and termination are taken as a request to stop: the copy
  // under way is wound up cleanly instead of the process ending mid-frame.
  AttachStopRequest([](void*) {}, nullptr);
  Client client(session, *host.console, *host.files);
  client.quiet = options.quiet;
  // Every command but ping starts a session: what an earlier client left
  // open is closed first.
  if (command.verb != "ping") {
    if (!session.Begin()) return Fail(device + ": " + session.error);
    if (!session.notice.empty()) std::fprintf(stderr, "comdrive-client: %s\n", session.notice.c_str());
  }
  int status = command.verb == "shell" ? RunShell(device, client, session, host.console->InputIsTerminal())
                                       : RunCommand(device, command, client, session);
  // Ctrl+C (or a termination request): what was under way was finished off
  // (its replies read, the file closed, the part kept), so the line is
  // clean for the next command.
  if (StopPending()) {
    std::fprintf(stderr, "comdrive-client: interrupted\n");
    return 130;
  }
  return status;
}

}  // namespace
}  // namespace comdrive

int main(int argc, char** argv) { return comdrive::Run(argc, argv); }
