// comdrive-client: the files of a comdrive server from a shell.
//
//   comdrive-client [--baud=N] [--nocts] [--norts] [--timeout=S] DEVICE COMMAND ARGUMENTS
//   comdrive-client --help | --version
//
//   ping                          does the server answer?
//   ls REMOTE                     a directory, or the entries matching a pattern
//   get [-r] REMOTE [LOCAL]       copy a file (or a directory tree) here
//   put [-r] LOCAL REMOTE         copy a file (or a directory tree) there
//   cat REMOTE                    a file to standard output
//   rm REMOTE                     delete a file
//   mv REMOTE NEWNAME             rename a file in its directory
//   mkdir REMOTE                  make a directory
//
// REMOTE is a drive letter and a path, "C:\DOCS\README.TXT" (slashes work
// too); "0:" to "5:" name a drive by its slot. DEVICE is a serial device, or
// tcp:HOST:PORT / tcp-listen:[ADDR:]PORT. The line runs like the server's
// default: 8 data bits, odd parity, one stop bit, hardware flow control, at
// 115200 bit/s unless --baud says otherwise; --nocts and --norts turn the
// flow control off as the server's -nocts and -norts do, and --timeout is
// the longest wait for any byte of a reply (3 s).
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

#include "drives/names.h"
#include "protocol/wire/fat_time.h"
#include "protocol/wire/short_name.h"
#include "platform/host_services.h"
#include "platform/process.h"
#include "serial/channel_table.h"
#include "tools/client_session.h"

namespace comdrive {
namespace {

namespace fs = std::filesystem;

int Fail(const std::string& what) {
  std::fprintf(stderr, "comdrive-client: %s\n", what.c_str());
  return 1;
}

constexpr const char* kUsage =
               "usage: comdrive-client [--baud=N] DEVICE ping\n"
               "       comdrive-client [--baud=N] DEVICE ls REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE get [-r] REMOTE [LOCAL]\n"
               "       comdrive-client [--baud=N] DEVICE put [-r] LOCAL REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE cat REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE rm REMOTE\n"
               "       comdrive-client [--baud=N] DEVICE mv REMOTE NEWNAME\n"
               "       comdrive-client [--baud=N] DEVICE mkdir REMOTE\n"
               "REMOTE is a drive and a path: C:\\DOCS\\README.TXT (0: to 5: name a drive by slot)\n"
               "-q: no line per file copied. Line options: --baud=N (115200), --nocts and --norts\n"
               "(a cable without RTS/CTS, as the server's -nocts -norts),\n"
               "--timeout=S (the longest wait for a byte of a reply, 3 s).\n"
               "Options may stand before or after DEVICE. --help shows this, --version the version.\n";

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
  std::string Summary(std::uint64_t bytes) const {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[96];
    std::snprintf(text, sizeof text, " (%llu bytes in %.2f s, %s/s)", static_cast<unsigned long long>(bytes), s,
                  Amount(s > 0 ? static_cast<double>(bytes) / s : 0.0).c_str());
    return text;
  }
  ~Progress() {
    if (shown) console.ClearStatus();
  }
};

// Why a new remote name is refused before anything is sent, or "".
std::string NewNameProblem(const std::string& name) {
  if (name.find_first_of("\\/") != std::string::npos) {
    return name + " holds a folder separator; mv renames within a folder (to move a file, get it, put it "
                  "where it goes, and rm the old one)";
  }
  if (!IsValidShortName(name)) {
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

class Client {
 public:
  Client(ClientSession& session, Console& console) : s_(session), console_(console) {}

  int Ls(const RemotePath& where) {
    // A last part with a wildcard is a pattern in its directory.
    RemotePath dir = where;
    std::string pattern = "*";
    if (!dir.parts.empty() && dir.parts.back().find_first_of("*?") != std::string::npos) {
      pattern = dir.parts.back();
      dir.parts.pop_back();
    }
    std::vector<RemoteEntry> entries;
    bool exists = false;
    if (!s_.List(dir, "*", entries, exists)) return Fail(where.Text() + ": " + s_.error);
    if (!exists) return Fail(dir.Text() + ": not found (or not a directory)");
    if (pattern != "*") {
      // The pattern is matched here, on the whole listing, as the server
      // matches it: position by position, without regard to case.
      Bytes want = PackedPattern(pattern);
      entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const RemoteEntry& e) {
        std::uint8_t name[kPackedNameSize];
        PackName(name, e.name.c_str());
        for (int i = 0; i < kPackedNameSize; ++i) {
          char a = UpperAscii(static_cast<char>(name[i]));
          char b = static_cast<char>(want[static_cast<std::size_t>(i)]);
          if (a == b || b == '*' || (b == '?' && a != ' ')) continue;
          return true;
        }
        return false;
      }), entries.end());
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
      if (e.directory) {
        std::printf("%-12s  %10s  %s\n", e.name.c_str(), "<DIR>", when);
      } else {
        std::printf("%-12s  %10u  %s\n", e.name.c_str(), e.size, when);
      }
    }
    return 0;
  }

  int Get(const RemotePath& from, const fs::path& to, bool recursive) {
    inTree_ = recursive;
    if (recursive) return Tally(GetTree(from, to));
    return GetFile(from, to) ? 0 : 1;
  }

  int Put(const fs::path& from, const RemotePath& to, bool recursive) {
    inTree_ = recursive;
    if (recursive) return Tally(PutTree(from, to));
    return PutFile(from, to) ? 0 : 1;
  }

  bool quiet = false;  // -q: no line per file copied

  int Cat(const RemotePath& path) {
    std::uint32_t size = 0;
    if (!s_.Get(path, stdout, size, nullptr)) return Fail(path.Text() + ": " + s_.error);
    std::fflush(stdout);
    return 0;
  }

  int Rm(const RemotePath& path) {
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Fail(path.Text() + ": " + s_.error);
    if (!found) return Fail(path.Text() + ": not found");
    if (e.directory) return Fail(path.Text() + ": is a directory (rm removes files only)");
    if (!s_.Simple(CommandCode::DELE, path, Packed(path.parts.back()))) return Fail(path.Text() + ": " + s_.error);
    // The server acknowledges whatever happened: look again.
    if (!s_.Lookup(path, e, found)) return Fail(path.Text() + ": " + s_.error);
    return found ? Fail(path.Text() + ": the server could not delete it") : 0;
  }

  int Mv(const RemotePath& path, const std::string& newName) {
    if (std::string why = NewNameProblem(newName); !why.empty()) return Fail(path.Text() + ": " + why);
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Fail(path.Text() + ": " + s_.error);
    if (!found) return Fail(path.Text() + ": not found");
    RemotePath target = path;
    target.parts.back() = newName;
    if (!s_.Lookup(target, e, found)) return Fail(target.Text() + ": " + s_.error);
    if (found) return Fail(target.Text() + ": exists already");
    Bytes names = Packed(path.parts.back());
    Bytes second = Packed(newName);
    names.insert(names.end(), second.begin(), second.end());
    if (!s_.Simple(CommandCode::RNAM, path, names)) return Fail(path.Text() + ": " + s_.error);
    if (!s_.Lookup(target, e, found)) return Fail(target.Text() + ": " + s_.error);
    return found ? 0 : Fail(path.Text() + ": the server could not rename it");
  }

  int Mkdir(const RemotePath& path) { return MakeDir(path) ? 0 : 1; }

 private:
  static Bytes Packed(const std::string& name) {
    Bytes p(kPackedNameSize);
    PackName(p.data(), name.c_str());
    return p;
  }

  bool MakeDir(const RemotePath& path) {
    if (path.parts.empty()) return Fail(path.Text() + ": a drive's root is there already") == 0;
    if (std::string why = NewNameProblem(path.parts.back()); !why.empty()) {
      return Fail(path.Text() + ": " + why) == 0;
    }
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(path, e, found)) return Fail(path.Text() + ": " + s_.error) == 0;
    if (found) return e.directory || Fail(path.Text() + ": exists and is a file") == 0;
    if (!s_.Simple(CommandCode::MDIR, path, Packed(path.parts.back()))) return Fail(path.Text() + ": " + s_.error) == 0;
    if (!s_.Lookup(path, e, found)) return Fail(path.Text() + ": " + s_.error) == 0;
    return (found && e.directory) || Fail(path.Text() + ": the server could not make it") == 0;
  }

  bool GetFile(const RemotePath& from, fs::path to) {
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(from, e, found)) return Fail(from.Text() + ": " + s_.error) == 0;
    if (!found) return Fail(from.Text() + ": not found") == 0;
    if (e.directory) return Fail(from.Text() + ": is a directory (get -r copies a tree)") == 0;
    if (to.empty() || fs::is_directory(to)) to /= e.name;
    return GetListed(from, e, to);
  }

  // A file as a listing showed it: no need to look it up again.
  bool GetListed(const RemotePath& from, const RemoteEntry& e, const fs::path& to) {
    // Written beside the target first, so an interrupted copy leaves no
    // half file under the real name.
    fs::path part = to;
    part += ".part";
    std::FILE* out = std::fopen(part.string().c_str(), "wb");
    if (out == nullptr) return Fail(to.string() + ": " + std::strerror(errno)) == 0;
    std::uint32_t size = 0;
    bool ok;
    std::string summary;
    {
      Progress progress{console_, from.Text(), inTree_ ? ++fileCount_ : 0};
      ok = s_.Get(from, out, size, [&](std::uint32_t d, std::uint32_t t) { progress(d, t); }, e.size);
      summary = progress.Summary(size);
    }
    bool written = std::fclose(out) == 0;
    std::error_code ec;
    if (!ok || !written) {
      fs::remove(part, ec);
      return Fail(from.Text() + ": " + (ok ? std::string("cannot write ") + to.string() : s_.error)) == 0;
    }
    fs::rename(part, to, ec);
    if (ec) return Fail(to.string() + ": " + ec.message()) == 0;
    // The copy keeps the file's date.
    std::int64_t seconds = 0;
    if (FromFatStamp(e.fatDate, e.fatTime, seconds)) {
      auto when = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds));
      fs::last_write_time(to, std::chrono::file_clock::from_sys(when), ec);
    }
    if (!quiet) std::printf("%s -> %s%s\n", from.Text().c_str(), to.string().c_str(), summary.c_str());
    return true;
  }

  bool GetTree(const RemotePath& from, const fs::path& to) {
    std::vector<RemoteEntry> entries;
    bool exists = false;
    if (!s_.List(from, "*", entries, exists)) return Fail(from.Text() + ": " + s_.error) == 0;
    if (!exists) return Fail(from.Text() + ": not found (or not a directory)") == 0;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return Fail(to.string() + ": " + ec.message()) == 0;
    bool all = true;
    for (const RemoteEntry& e : entries) {
      if (e.name == "." || e.name == "..") continue;
      if (StopPending()) return false;
      RemotePath child = Child(from, e.name);
      all = (e.directory ? GetTree(child, to / e.name) : GetListed(child, e, to / e.name)) && all;
    }
    return all;
  }

  bool PutFile(const fs::path& from, RemotePath to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return Fail(from.string() + ": not a file (put -r copies a tree)") == 0;
    RemoteEntry e;
    bool found = false;
    if (to.parts.empty() || (s_.Lookup(to, e, found) && found && e.directory)) to.parts.push_back(from.filename().string());
    const std::string& name = to.parts.back();
    if (!IsValidShortName(name)) {
      return Fail(from.string() + ": " + name + " is no 8.3 name; give one: put LOCAL " + to.Text().substr(0, 2) +
                  "\\...\\NAME.EXT") == 0;
    }
    std::FILE* in = std::fopen(from.string().c_str(), "rb");
    if (in == nullptr) return Fail(from.string() + ": " + std::strerror(errno)) == 0;
    std::uint64_t size = fs::file_size(from, ec);
    auto written = fs::last_write_time(from, ec);
    auto sys = std::chrono::file_clock::to_sys(written);
    std::uint16_t fatDate = 0;
    std::uint16_t fatTime = 0;
    ToFatStamp(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count(), fatDate, fatTime);
    // Written under a temporary name in the target folder, and given the
    // final one only when every piece and the close were acknowledged: an
    // interrupted copy leaves the old file as it was and no half file.
    RemotePath temp = to;
    temp.parts.back() = TempName();
    bool ok;
    std::string summary;
    {
      Progress progress{console_, from.string(), inTree_ ? ++fileCount_ : 0};
      ok = s_.Put(temp, in, size, fatDate, fatTime, [&](std::uint64_t d, std::uint64_t t) { progress(d, t); });
      summary = progress.Summary(size);
    }
    std::fclose(in);
    std::string why = s_.error;
    if (ok) ok = Replace(temp, to, why);
    if (!ok) {
      // The server acknowledges DELE whatever happened; a temporary file
      // that was never made is no harm.
      s_.Simple(CommandCode::DELE, temp, Packed(temp.parts.back()));
      return Fail(to.Text() + ": " + why) == 0;
    }
    if (!quiet) std::printf("%s -> %s%s\n", from.string().c_str(), to.Text().c_str(), summary.c_str());
    return true;
  }

  // A name for a file being written, unlike any a user gives: "CD" and six
  // characters of this run and a counter, extension $$$.
  std::string TempName() {
    static const char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";
    std::uint32_t v = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (++tempCount_ * 2654435761u);
    std::string name = "CD";
    for (int i = 0; i < 6; ++i, v >>= 5) name += kDigits[v & 31];
    return name + ".$$$";
  }

  // The finished temporary file takes the final name: an existing file of
  // that name goes only now. Looked at afterwards, since the server
  // acknowledges DELE and RNAM whatever happened.
  bool Replace(const RemotePath& temp, const RemotePath& to, std::string& why) {
    RemoteEntry e;
    bool found = false;
    if (!s_.Lookup(to, e, found)) {
      why = s_.error;
      return false;
    }
    if (found && e.directory) {
      why = "is a directory";
      return false;
    }
    if (found && !s_.Simple(CommandCode::DELE, to, Packed(to.parts.back()))) {
      why = s_.error;
      return false;
    }
    Bytes names = Packed(temp.parts.back());
    Bytes second = Packed(to.parts.back());
    names.insert(names.end(), second.begin(), second.end());
    if (!s_.Simple(CommandCode::RNAM, temp, names) || !s_.Lookup(to, e, found)) {
      why = s_.error;
      return false;
    }
    if (!found) why = "the server could not give the copy its name";
    return found;
  }

  bool PutTree(const fs::path& from, const RemotePath& to) {
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return Fail(from.string() + ": not a directory") == 0;
    if (!to.parts.empty() && !MakeDir(to)) return false;
    bool all = true;
    // Names the server would take for one (they differ only in case) are
    // told before anything is copied, and none of them is written: either
    // would overwrite the other.
    std::vector<fs::directory_entry> entries;
    std::map<std::string, std::vector<std::string>> byUpper;
    for (const fs::directory_entry& d : fs::directory_iterator(from, ec)) {
      entries.push_back(d);
      byUpper[UpperAscii(d.path().filename().string())].push_back(d.path().filename().string());
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    // A listed name with a tilde may be the alias of a longer name there
    // (a tree fetched with get -r holds such names): copying over it would
    // put a short-named file in that file's place. The wire does not tell
    // an alias from a host name of that form, so such a name is left to a
    // single put, where the user names the target.
    std::set<std::string> maybeAliases;
    std::vector<RemoteEntry> listed;
    bool exists = false;
    // A listing that fails leaves nothing to check; a line that broke
    // shows at the next request.
    if (s_.List(to, "*", listed, exists)) {
      for (const RemoteEntry& e : listed) {
        if (e.name.find('~') != std::string::npos) maybeAliases.insert(UpperAscii(e.name));
      }
    }
    for (const auto& [upper, names] : byUpper) {
      if (names.size() == 1 && maybeAliases.count(upper) != 0) {
        all = Fail((from / names.front()).string() + ": not copied: " + upper +
                   " is listed on the server and may stand for a longer name there; copy it with put") == 0 &&
              all;
      }
      if (names.size() < 2) continue;
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      all = Fail((from / names.front()).string() + ": not copied: " + list +
                 " would be one name on the server (they differ only in case)") == 0 && all;
    }
    for (const fs::directory_entry& d : entries) {
      if (StopPending()) return false;
      std::string name = d.path().filename().string();
      std::string upper = UpperAscii(name);
      if (byUpper[upper].size() > 1 || maybeAliases.count(upper) != 0) continue;
      if (!IsValidShortName(name)) {
        all = Fail(d.path().string() + ": skipped, " + name + " is no 8.3 name") == 0 && all;
        continue;
      }
      RemotePath child = Child(to, name);
      all = (d.is_directory() ? PutTree(d.path(), child) : PutFile(d.path(), child)) && all;
    }
    return all;
  }

  // The end of a tree's copy: how many files it took, and the status.
  int Tally(bool all) {
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - treeStart_).count();
    if (!quiet) {
      std::printf("%d file%s in %.2f s%s\n", fileCount_, fileCount_ == 1 ? "" : "s", seconds,
                  all ? "" : ", not all copied");
    }
    return all ? 0 : 1;
  }

  ClientSession& s_;
  Console& console_;
  std::uint32_t tempCount_ = 0;
  bool inTree_ = false;
  int fileCount_ = 0;
  std::chrono::steady_clock::time_point treeStart_ = std::chrono::steady_clock::now();
};

int Run(int argc, char** argv) {
  // Options may stand anywhere before the command's own arguments.
  std::vector<std::string> args;
  std::int32_t baud = 115200;
  bool baudGiven = false;
  bool quiet = false;
  bool cts = true;  // hardware flow control, as the server's -nocts and -norts turn it off
  bool rts = true;
  int timeoutMs = 3000;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    bool beforeCommand = args.size() < 2;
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
      baud = static_cast<std::int32_t>(rate);
      baudGiven = true;
      continue;
    }
    if (w == "--nocts") {
      cts = false;
      continue;
    }
    if (w == "--norts") {
      rts = false;
      continue;
    }
    if (w == "-q" || w == "--quiet") {
      quiet = true;
      continue;
    }
    if (w.rfind("--timeout=", 0) == 0) {
      std::string value = w.substr(10);
      char* end = nullptr;
      double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(seconds >= 0.1 && seconds <= 600)) {
        return Wrong(w, "the time-out is seconds from 0.1 to 600, such as --timeout=5");
      }
      timeoutMs = static_cast<int>(seconds * 1000);
      continue;
    }
    if (beforeCommand && w.size() > 1 && w[0] == '-' && w != "-") return Wrong(w, "unknown option");
    args.push_back(w);
  }
  if (args.empty()) return Wrong("the command line", "no DEVICE and no command");
  if (args.size() < 2) return Wrong(args[0], "a command must follow DEVICE");
  const std::string device = args[0];
  if (const char* problem = TcpLineNameProblem(device.c_str())) return Wrong(device, problem);
  if (baudGiven && IsTcpLineName(device.c_str())) {
    std::fprintf(stderr, "comdrive-client: %s: a TCP line has no bit rate; --baud does not apply there\n",
                 device.c_str());
  }
  const std::string command = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  bool recursive = !rest.empty() && rest[0] == "-r";
  if (recursive) rest.erase(rest.begin());
  static const char* const kCommands[] = {"ping", "ls", "get", "put", "cat", "rm", "mv", "mkdir"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
    return Wrong(command, "no such command (ping, ls, get, put, cat, rm, mv, mkdir)");
  }
  if (command == "mv" && rest.size() != 2) return Wrong("mv", "give REMOTE NEWNAME");
  if (command == "put" && rest.size() != 2) return Wrong("put", "give LOCAL REMOTE");

  HostServices host = MakeHostServices();
  ChannelTable channels(*host.devices, *host.clock);
  // COM1 on the given device, with the server's default line settings.
  const ChannelIndex kChannel = 2;
  channels.InitChannelTable();
  channels.SetStreamMode(kChannel, 0, device.c_str());
  channels.ConfigureChannel(kChannel, cts ? 1 : 0, rts ? 1 : 0, 3, 0, 1, ChannelTable::BaudIndexFor(baud));
  if (!channels.OpenChannel(kChannel, "rwb")) {
    return Fail("cannot open " + device + ": " + host.devices->FailureText());
  }
  ClientSession session(channels, kChannel, *host.clock);
  session.replyGapMs = timeoutMs;
  // Interrupt and termination are taken as a request to stop: the copy
  // under way is wound up cleanly instead of the process ending mid-frame.
  AttachStopRequest([](void*) {}, nullptr);
  Client client(session, *host.console);
  client.quiet = quiet;
  auto remote = [&](std::size_t i, RemotePath& p) {
    if (i >= rest.size() || !ParseRemotePath(rest[i], p)) {
      std::fprintf(stderr, "comdrive-client: %s: give a drive and a path, such as C:\\DOCS\\README.TXT\n",
                   i < rest.size() ? rest[i].c_str() : "(nothing)");
      return false;
    }
    return true;
  };
  RemotePath path;
  if (command == "ping") {
    if (!session.Ping()) return Fail(device + ": " + session.error);
    std::printf("server answered\n");
    return 0;
  }
  int status = 2;
  if (command == "ls") status = remote(0, path) ? client.Ls(path) : 2;
  if (command == "cat") status = remote(0, path) ? client.Cat(path) : 2;
  if (command == "rm") status = remote(0, path) ? client.Rm(path) : 2;
  if (command == "mkdir") status = remote(0, path) ? client.Mkdir(path) : 2;
  if (command == "mv") status = remote(0, path) ? client.Mv(path, rest[1]) : 2;
  if (command == "get" && remote(0, path)) {
    status = client.Get(path, rest.size() > 1 ? fs::path(rest[1]) : fs::path(), recursive);
  }
  if (command == "put" && remote(1, path)) status = client.Put(rest[0], path, recursive);
  // Ctrl+C (or a termination request): what was under way was finished off
  // (its replies read, the file closed, a partial copy removed), so the
  // line is clean for the next command.
  if (StopPending()) {
    std::fprintf(stderr, "comdrive-client: interrupted\n");
    return 130;
  }
  return status;
}

}  // namespace
}  // namespace comdrive

int main(int argc, char** argv) { return comdrive::Run(argc, argv); }
