// The Windows build under wine, its COM3 mapped onto a pseudo-terminal
// whose other side the test speaks to: the same requests give the same
// reply bytes and log lines as the Linux build, short names come from the
// file system, links out of the drive are not reached, and ESC ends it.
//
// Needs what scripts/test sets up: WINEPREFIX with a running wineserver and
// COM3 mapped to the link $COMDRIVE_WINE_PORTS/com3.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "wire/fat_time.h"
#include "posix_testing/child_process.h"
#include "posix_testing/pty_pair.h"
#include "posix_testing/relay.h"
#include "posix_testing/server_launcher.h"
#include "support/line_client.h"
#include "support/link_harness.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace comdrive {
namespace {

using testing::Bytes;
using testing::EmulatorPort;
using testing::FreeLoopbackPort;
using testing::LineClient;
using testing::ChildProcess;
using testing::Header;
using testing::MsUntilExit;
using testing::Packed;
using testing::ParseReply;
using testing::PtyPair;
using testing::Reply;
using testing::Request;
using testing::TcpPeer;
using testing::TempDir;
using testing::WithChecksum;
namespace fs = std::filesystem;

const std::string kClient = COMDRIVE_CLIENT;

Bytes RdirAll(std::uint8_t attributes = 0) {
  Bytes p(16);
  PutLe32(p.data(), 1000);
  std::memcpy(p.data() + 4, "***********", 11);
  p[15] = attributes;
  return Request(CommandCode::RDIR, 0, p);
}

Bytes Stamp(std::uint16_t date, std::uint16_t time) {
  return Bytes{static_cast<std::uint8_t>(date), static_cast<std::uint8_t>(date >> 8), static_cast<std::uint8_t>(time),
               static_cast<std::uint8_t>(time >> 8)};
}

constexpr std::uint16_t kStampDate = (44 << 9) | (7 << 5) | 14;  // 2024-07-14
constexpr std::uint16_t kStampTime = (9 << 11) | (30 << 5) | 21;  // 09:30:42

// A folder served as drive C, the same for both builds: files with fixed
// times so that listings agree to the byte.
void Populate(const TempDir& tmp) {
  std::string game;
  for (int i = 0; i < 40000; ++i) game += static_cast<char>(i * 31 % 251);
  tmp.Write("C/GAME.DAT", game);
  tmp.Write("C/README.TXT", "first line\r\nsecond line\r\nlast\r\n");
  tmp.Write("C/SUB/INNER.TXT", "inner");
  tmp.Write("C/OLD.TXT", "old");
  std::int64_t when = 1'600'000'000;
  for (const char* p : {"C/GAME.DAT", "C/README.TXT", "C/SUB/INNER.TXT", "C/OLD.TXT", "C/SUB"}) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (tmp.Path() / p).c_str(), times, 0);
    when += 3600;
  }
}

// The same session for both builds; each reply as it came.
std::vector<Bytes> Session(LineClient& c) {
  std::vector<Bytes> r;
  auto add = [&](const Bytes& request) { r.push_back(c.ExchangeBytes(request)); };
  add(Request(CommandCode::SDIR, 0, {}));
  add(Request(CommandCode::EXST, 0, {}));
  add(Request(CommandCode::SPRS, 0, {}));
  add(RdirAll(0x10));
  add(Request(CommandCode::OPEN, 0, Packed("GAME    DAT")));
  add(WithChecksum(Header(10, 0, 50000)));
  add(WithChecksum(Header(9, 0, 100)));  // SEEK
  add(WithChecksum(Header(10, 0, 16)));
  add(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::OPEN, 0, Packed("README  TXT")));
  for (int i = 0; i < 4; ++i) add(WithChecksum(Header(20, 0, 80)));  // RDLN to the end
  add(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::CREA, 0, Packed("SAVE    DAT")));
  Bytes w = Header(11, 0, 20000);
  for (int i = 0; i < 20000; ++i) w.push_back(static_cast<std::uint8_t>(i % 13));
  add(WithChecksum(w));
  add(Request(CommandCode::CLOS, 0, Stamp(kStampDate, kStampTime)));
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::OPEN, 0, Packed("MISSING TXT")));
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::MDIR, 0, Packed("NEWDIR     ")));
  add(Request(CommandCode::SPRS, 0, {}));
  Bytes names = Packed("OLD     TXT");
  Bytes second = Packed("NEW     TXT");
  names.insert(names.end(), second.begin(), second.end());
  add(Request(CommandCode::RNAM, 0, names));
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::DELE, 0, Packed("NEW     TXT")));
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::CDIR, 0, Packed("SUB        ")));
  add(Request(CommandCode::SDIR, 0, {}));
  add(Request(CommandCode::SPRS, 0, {}));
  add(RdirAll());
  add(Request(CommandCode::SPRS, 0, {}));
  add(Request(CommandCode::CDIR, 0, Packed("..         ")));
  add(Request(CommandCode::SPRS, 0, {}));
  add(RdirAll());
  Bytes bad = Request(CommandCode::PING, 0, {});
  bad.back() ^= 1;
  add(bad);
  return r;
}

// The log's lines, line ends as on Linux; the measured times of transfers
// ("TIME 0.004 sec") differ from run to run and are left as "TIME".
std::string LogText(const fs::path& p) {
  std::string s = TempDir::Read(p);
  std::string out;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t end = s.find('\n', at);
    std::string line = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? s.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("TIME ", 0) == 0 && line.size() > 9 && line.substr(line.size() - 4) == " sec") line = "TIME";
    out += line + "\n";
  }
  return out;
}

class WineEndToEnd : public ::testing::Test {
 protected:
  // One build serving drive C of `dir` on `line` (the Windows build on COM3,
  // mapped onto it; no line: `more` names the device), logging to LOG.TXT,
  // with `console` as its keyboard.
  std::unique_ptr<ChildProcess> Launch(bool windows, const fs::path& dir, PtyPair* line, const std::string& console,
                                       const std::vector<std::string>& more = {}) {
    testing::ServerLauncher build(windows ? testing::Build::Windows : testing::Build::Linux);
    return build.Launch(build.ServeWords(line, more), dir, console);
  }
  // As Launch, and up once it answered a PING.
  std::unique_ptr<ChildProcess> Start(bool windows, const TempDir& tmp, PtyPair& line, const std::string& console,
                                      const std::vector<std::string>& more = {}) {
    auto server = Launch(windows, tmp.Path(), &line, console, more);
    LineClient client{line, 10000};
    Reply r = ParseReply(client.ExchangeBytes(Request(CommandCode::PING, 0, {}), 30000));
    EXPECT_EQ(r.header.code, REPLY_ACK) << server->Errors();
    return r.header.code == REPLY_ACK ? std::move(server) : nullptr;
  }
  std::unique_ptr<ChildProcess> StartExe(const TempDir& tmp, PtyPair& line, const std::string& console,
                                         const std::vector<std::string>& more = {}) {
    return Start(true, tmp, line, console, more);
  }

  struct Run {
    std::vector<Bytes> replies;
    std::string log;
    int status = -2;
    long long escMs = -1;
  };
  // One build serving a fresh copy of the folder, the session, then ESC.
  Run Serve(bool windows) {
    Run run;
    TempDir tmp;
    Populate(tmp);
    PtyPair line;
    PtyPair console;
    auto server = Launch(windows, tmp.Path(), &line, console.SlavePath());
    LineClient client{line, 10000};
    Bytes ping = client.ExchangeBytes(Request(CommandCode::PING, 0, {}, 0x12, 0x34), 30000);
    EXPECT_EQ(ParseReply(ping).header.code, REPLY_ACK) << (windows ? "windows" : "linux") << server->Errors();
    run.replies = Session(client);
    usleep(300 * 1000);
    console.WriteAll({0x1b});
    run.escMs = MsUntilExit(*server, 20000, &run.status);
    run.log = LogText(tmp.Path() / "LOG.TXT");
    // What the session left on the disk.
    EXPECT_EQ(TempDir::Read(tmp.Path() / "C/SAVE.DAT").size(), 20000u);
    EXPECT_TRUE(fs::is_directory(tmp.Path() / "C/NEWDIR"));
    EXPECT_FALSE(fs::exists(tmp.Path() / "C/OLD.TXT"));
    EXPECT_FALSE(fs::exists(tmp.Path() / "C/NEW.TXT"));
    std::int64_t stamped = 0;
    EXPECT_TRUE(FromFatStamp(kStampDate, kStampTime, stamped));
    struct stat st {};
    EXPECT_EQ(stat((tmp.Path() / "C/SAVE.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, stamped) << (windows ? "windows" : "linux");
    return run;
  }
};

TEST_F(WineEndToEnd, SameRepliesAndLogLinesAsTheLinuxBuild) {
  Run linux = Serve(false);
  Run windows = Serve(true);
  ASSERT_EQ(windows.replies.size(), linux.replies.size());
  for (std::size_t i = 0; i < linux.replies.size(); ++i) {
    const Bytes& w = windows.replies[i];
    const Bytes& l = linux.replies[i];
    std::size_t at = 0;
    while (at < w.size() && at < l.size() && w[at] == l[at]) ++at;
    EXPECT_TRUE(w == l) << "reply " << i << " differs first at byte " << at << " of " << l.size();
  }
  EXPECT_EQ(windows.log, linux.log);
  EXPECT_EQ(windows.status, linux.status);
  EXPECT_EQ(linux.status, 1);
  EXPECT_GE(windows.escMs, 0);
  EXPECT_LT(windows.escMs, 2000);
}

TEST_F(WineEndToEnd, ShortNamesFromTheFileSystemAndNoWayOutThroughLinks) {
  TempDir tmp;
  tmp.Write("C/LongFileName.html", "page");
  tmp.Write("C/INSIDE/OK.TXT", "ok");
  tmp.Write("bait/SECRET.TXT", "secret");
  fs::create_directory_symlink(tmp.Path() / "bait", tmp.Path() / "C/OUT");
  fs::create_symlink(tmp.Path() / "bait/SECRET.TXT", tmp.Path() / "C/FILE.LNK");
  fs::create_directory_symlink("INSIDE", tmp.Path() / "C/IN");
  fs::create_symlink(tmp.Path() / "bait/NEWFILE.TXT", tmp.Path() / "C/DANGLE.TXT");
  PtyPair line;
  PtyPair console;
  auto server = StartExe(tmp, line, console.SlavePath());
  ASSERT_NE(server, nullptr);
  LineClient client{line, 10000};

  auto listed = [&](std::uint8_t attributes) {
    client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
    Reply list = ParseReply(client.ExchangeBytes(RdirAll(attributes)));
    std::vector<std::string> names;
    for (std::size_t at = 0; at + 32 <= list.payload.size(); at += 32) {
      names.emplace_back(list.payload.begin() + static_cast<long>(at),
                         list.payload.begin() + static_cast<long>(at) + 11);
    }
    return names;
  };
  // Folders: the drive's root entry and the link within the drive; not the
  // link to a folder outside.
  EXPECT_EQ(listed(0x10), (std::vector<std::string>{".          ", "IN         ", "INSIDE     "}));
  // Files: the long name by its short alternate (wine's form is its own:
  // only its shape is known). wine shows a link to a file as the file
  // itself, so FILE.LNK and DANGLE.TXT may be listed here; what they lead
  // to is never opened, made or moved (below).
  std::vector<std::string> files = listed(0x00);
  std::erase(files, "FILE    LNK");
  std::erase(files, "DANGLE  TXT");
  ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  std::string alias = files[0];
  EXPECT_EQ(alias.substr(0, 4), "LONG") << alias;
  EXPECT_NE(alias.find('~'), std::string::npos) << alias;
  EXPECT_EQ(alias.substr(8), "HTM") << alias;

  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  Reply open = ParseReply(client.ExchangeBytes(Request(CommandCode::OPEN, 0, Bytes(alias.begin(), alias.end()))));
  ASSERT_EQ(open.header.index, 0);
  Reply data = ParseReply(client.ExchangeBytes(WithChecksum(Header(10, 0, 100))));
  EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), "page");
  client.ExchangeBytes(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));

  // Through a link that leads out, a file is as missing as one that is not there.
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  Bytes missing = client.ExchangeBytes(Request(CommandCode::OPEN, 0, Packed("MISSING TXT")));
  EXPECT_NE(ParseReply(missing).header.index, 0);
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  client.ExchangeBytes(Request(CommandCode::CPRS, 0, Packed("OUT        ")));
  EXPECT_EQ(client.ExchangeBytes(Request(CommandCode::OPEN, 0, Packed("SECRET  TXT"))), missing);
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  EXPECT_EQ(client.ExchangeBytes(Request(CommandCode::OPEN, 0, Packed("FILE    LNK"))), missing);
  // Nor is it emptied or stamped through the link.
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  EXPECT_EQ(client.ExchangeBytes(Request(CommandCode::CREA, 0, Packed("FILE    LNK"))), missing);
  // Through the link within the drive, the file is there.
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  client.ExchangeBytes(Request(CommandCode::CPRS, 0, Packed("IN         ")));
  ASSERT_EQ(ParseReply(client.ExchangeBytes(Request(CommandCode::OPEN, 0, Packed("OK      TXT")))).header.index, 0);
  data = ParseReply(client.ExchangeBytes(WithChecksum(Header(10, 0, 100))));
  EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), "ok");
  client.ExchangeBytes(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  // DELE of a link never removes what it leads to. (wine opens what a
  // host's link leads to even when asked for the link itself, so the server
  // refuses to remove such links there; on Windows the link goes.)
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  client.ExchangeBytes(Request(CommandCode::DELE, 0, Packed("IN         ")));
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  client.ExchangeBytes(Request(CommandCode::DELE, 0, Packed("FILE    LNK")));
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/INSIDE/OK.TXT"), "ok");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "bait/SECRET.TXT"), "secret");
  // RNAM of a link that leads out never moves what it leads to into the
  // drive; CREA through a link that leads nowhere makes nothing outside.
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  Bytes rnam = Packed("FILE    LNK");
  Bytes to = Packed("MOVED   TXT");
  rnam.insert(rnam.end(), to.begin(), to.end());
  client.ExchangeBytes(Request(CommandCode::RNAM, 0, rnam));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp.Path() / "bait/SECRET.TXT")));
  EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(tmp.Path() / "C/MOVED.TXT")));
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  Reply made = ParseReply(client.ExchangeBytes(Request(CommandCode::CREA, 0, Packed("DANGLE  TXT"))));
  EXPECT_EQ(made.header.index, 255);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Path() / "bait/NEWFILE.TXT")));

  console.WriteAll({0x1b});
  int status = 0;
  EXPECT_GE(MsUntilExit(*server, 20000, &status), 0);
  EXPECT_EQ(status, 1);
}

TEST_F(WineEndToEnd, APortAKilledServerLeftIsTakenAtTheNextStart) {
  // Killed outright, the server cannot set the port back; the next one
  // must take it all the same (wine refused the whole DCB once).
  TempDir tmp;
  tmp.Mkdir("C");
  PtyPair line;
  for (int run = 0; run < 2; ++run) {
    auto server = StartExe(tmp, line, "");
    ASSERT_NE(server, nullptr) << "start " << run + 2;
    server->Signal(SIGKILL);
    server->Wait(10000);
  }
  auto last = StartExe(tmp, line, "");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Errors().find("line settings refused"), std::string::npos) << last->Errors();
  last->Signal(SIGKILL);
  last->Wait(10000);
}

TEST_F(WineEndToEnd, CtrlCEndsTheServerThroughItsOwnShutdown) {
  // Status 1 is the server's own end; a process that Windows ended for the
  // interrupt would give STATUS_CONTROL_C_EXIT.
  TempDir tmp;
  tmp.Mkdir("C");
  PtyPair line;
  PtyPair console;
  // A terminal as people have it: Ctrl+C is the interrupt character.
  termios mode{};
  ASSERT_EQ(tcgetattr(console.MasterFd(), &mode), 0);
  mode.c_lflag |= ISIG;
  mode.c_cc[VINTR] = 0x03;
  ASSERT_EQ(tcsetattr(console.MasterFd(), TCSANOW, &mode), 0);
  auto server = StartExe(tmp, line, console.SlavePath());
  ASSERT_NE(server, nullptr);
  LineClient client{line, 10000};
  client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
  ASSERT_EQ(ParseReply(client.ExchangeBytes(Request(CommandCode::CREA, 0, Packed("HALF    DAT")))).header.index, 0);
  Bytes w = Header(11, 0, 3000);
  w.insert(w.end(), 3000, 'q');
  ASSERT_EQ(ParseReply(client.ExchangeBytes(WithChecksum(w))).header.code, REPLY_ACK);
  console.WriteAll({0x03});
  int status = 0;
  long long ms = MsUntilExit(*server, 20000, &status);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/HALF.DAT"), std::string(3000, 'q'));
  EXPECT_NE(LogText(tmp.Path() / "LOG.TXT").find("CREA HALF.DAT (C:\\HALF.DAT) findex=0 flen=0\n"), std::string::npos);
}

TEST_F(WineEndToEnd, NamesOutsideTheCodePageAndPathsPastTheOldLimitAreReached) {
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows build" : "Linux build");
    TempDir tmp;
    // A name no ANSI code page of the West spells, and a folder so deep that
    // its files lie past the 260 characters of the classic calls.
    tmp.Write("C/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xba\xd0\xb0\xd0\xb7.txt", "cyrillic");
    std::string deep = "C";
    std::vector<std::string> levels;
    while ((tmp.Path() / deep).string().size() < 300) {
      levels.push_back("LEVEL" + std::to_string(100 + levels.size()));
      deep += "/" + levels.back();
    }
    tmp.Write(deep + "/DEEP.TXT", "deep down");
    PtyPair line;
    PtyPair console;
    auto server = Start(windows, tmp, line, console.SlavePath());
    ASSERT_NE(server, nullptr);
    LineClient client{line, 10000};
    auto read = [&](const std::string& packed) {
      Reply open = ParseReply(client.ExchangeBytes(Request(CommandCode::OPEN, 0, Packed(packed.c_str()))));
      if (open.header.code != REPLY_ACK || open.header.index == 0xFF) return std::string("(not opened)");
      Reply data = ParseReply(client.ExchangeBytes(WithChecksum(Header(10, open.header.index, 100))));
      client.ExchangeBytes(Request(CommandCode::CLOS, open.header.index, {0xFF, 0xFF, 0xFF, 0xFF}));
      return std::string(data.payload.begin(), data.payload.end());
    };
    // The one file of the drive is listed under a short name, and opened by it.
    client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
    Reply list = ParseReply(client.ExchangeBytes(RdirAll(0x00)));
    ASSERT_EQ(list.payload.size(), 32u);
    EXPECT_EQ(read(std::string(list.payload.begin(), list.payload.begin() + 11)), "cyrillic");
    // Down the deep folder a level at a time; its file and a new one there.
    for (const std::string& level : levels) {
      std::string packed = level + std::string(11 - level.size(), ' ');
      client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
      Reply down = ParseReply(client.ExchangeBytes(Request(CommandCode::CDIR, 0, Packed(packed.c_str()))));
      ASSERT_EQ(down.header.code, REPLY_ACK) << level;
    }
    client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
    EXPECT_EQ(read("DEEP    TXT"), "deep down") << LogText(tmp.Path() / "LOG.TXT");
    client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
    Reply made = ParseReply(client.ExchangeBytes(Request(CommandCode::CREA, 0, Packed("NEW     TXT"))));
    ASSERT_EQ(made.header.code, REPLY_ACK);
    ASSERT_NE(made.header.index, 0xFF) << LogText(tmp.Path() / "LOG.TXT");
    Bytes w = Header(11, made.header.index, 3);
    w.insert(w.end(), {'n', 'e', 'w'});
    client.ExchangeBytes(WithChecksum(w));
    client.ExchangeBytes(Request(CommandCode::CLOS, made.header.index, {0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(TempDir::Read(tmp.Path() / deep / "NEW.TXT"), "new");
    console.WriteAll({0x1b});
    int status = 0;
    EXPECT_GE(MsUntilExit(*server, 20000, &status), 0);
  }
}

TEST_F(WineEndToEnd, TheDrivesAreThereAfterEveryStart) {
  // Drives once went missing about a second after a start, now and then:
  // every OPEN gave no slot and listings came back empty. Each start here
  // asks a second after it is up. COMDRIVE_WINE_STARTS sets how many.
  const char* given = std::getenv("COMDRIVE_WINE_STARTS");
  int starts = given != nullptr ? std::atoi(given) : 12;
  TempDir tmp;
  tmp.Write("C/GAME.DAT", "game");
  int missing = 0;
  // COMDRIVE_WINE_COLD=1: each start is the first program of a wine that
  // is not running yet, as on a machine where nothing else runs under it.
  bool cold = std::getenv("COMDRIVE_WINE_COLD") != nullptr;
  for (int start = 0; start < starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    if (cold) ChildProcess("/bin/sh", {"-c", "wineserver -k; wineserver -w"}, tmp.Path().string()).Wait(30000);
    PtyPair line;
    PtyPair console;
    auto server = StartExe(tmp, line, console.SlavePath());
    ASSERT_NE(server, nullptr);
    usleep(1000 * 1000);
    LineClient client{line, 10000};
    client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
    Reply list = ParseReply(client.ExchangeBytes(RdirAll(0x00)));
    client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
    Reply open = ParseReply(client.ExchangeBytes(Request(CommandCode::OPEN, 0, Packed("GAME    DAT"))));
    bool there = list.payload.size() == 32 && open.header.index == 0;
    EXPECT_TRUE(there) << "listed " << list.payload.size() << " bytes, OPEN gave slot "
                       << static_cast<int>(open.header.index) << "\n" << LogText(tmp.Path() / "LOG.TXT");
    missing += there ? 0 : 1;
    console.WriteAll({0x1b});
    int status = 0;
    EXPECT_GE(MsUntilExit(*server, 20000, &status), 0);
  }
  EXPECT_EQ(missing, 0) << "of " << starts << " starts";
}

// One table of link cases for both builds: each case on a fresh copy of the
// same folder, served once by the Linux binary and once by comdrive.exe
// under wine, through the host's own links. A case names where Windows
// (or wine) gives another outcome, and why.
TEST_F(WineEndToEnd, LinkCasesGiveTheSameOutcomeOnBothBuilds) {
  auto rnam = [](const char* from, const char* to) {
    Bytes names = Packed(from);
    Bytes second = Packed(to);
    names.insert(names.end(), second.begin(), second.end());
    return Request(CommandCode::RNAM, 0, names);
  };
  // The bait's access time is set well before its change time, so that a
  // read of it (even one whose bytes go nowhere) moves it on any mount.
  const struct timespec baitTimes[2] = {{946684800, 0}, {UTIME_OMIT, 0}};
  auto untouched = [&](const TempDir& tmp) {
    const fs::path bait = tmp.Path() / "bait/SECRET.TXT";
    struct stat st {};
    const bool unread = stat(bait.c_str(), &st) == 0 && st.st_atim.tv_sec == 946684800;
    const bool same = TempDir::Read(bait) == "secret";
    utimensat(AT_FDCWD, bait.c_str(), baitTimes, 0);  // this check's own read
    return unread && same &&
           !fs::exists(fs::symlink_status(tmp.Path() / "bait/NEWFILE.TXT")) &&
           !fs::exists(fs::symlink_status(tmp.Path() / "bait/AWAY"));
  };
  struct Case {
    const char* what;
    std::vector<Bytes> requests;  // each after an SPRS, from the drive's root
    // The last reply and the folder afterwards: "" when as it should be.
    std::function<std::string(const Reply&, const TempDir&)> check;
    const char* windowsDiffers;  // nullptr: the same on both builds
  };
  const Case cases[] = {
      {"OPEN of a link to a file outside",
       {Request(CommandCode::OPEN, 0, Packed("FILE    LNK"))},
       [&](const Reply& r, const TempDir& tmp) {
         return r.header.index == 0xFF && untouched(tmp) ? "" : "opened";
       },
       nullptr},
      {"CREA over a link to a file outside",
       {Request(CommandCode::CREA, 0, Packed("FILE    LNK"))},
       [&](const Reply& r, const TempDir& tmp) {
         return r.header.index == 0xFF && untouched(tmp) ? "" : "created or emptied";
       },
       nullptr},
      {"CREA through a link that leads nowhere",
       {Request(CommandCode::CREA, 0, Packed("DANGLE  TXT"))},
       [&](const Reply& r, const TempDir& tmp) {
         return r.header.index == 0xFF && untouched(tmp) ? "" : "made a file";
       },
       nullptr},
      {"MDIR through a link that leads nowhere",
       {Request(CommandCode::MDIR, 0, Packed("DANGLE  TXT"))},
       [&](const Reply&, const TempDir& tmp) { return untouched(tmp) ? "" : "made a folder outside"; },
       nullptr},
      {"DELE of a link to a file outside",
       {Request(CommandCode::DELE, 0, Packed("FILE    LNK"))},
       [&](const Reply&, const TempDir& tmp) { return untouched(tmp) ? "" : "removed what it leads to"; },
       nullptr},
      {"RNAM of a link to a file outside",
       {rnam("FILE    LNK", "MOVED   TXT")},
       [&](const Reply&, const TempDir& tmp) {
         return untouched(tmp) && !fs::is_regular_file(fs::symlink_status(tmp.Path() / "C/MOVED.TXT")) ? ""
                                                                                                      : "moved it in";
       },
       nullptr},
      {"RNAM onto a link that leads nowhere",
       {rnam("PLAIN   TXT", "DANGLE  TXT")},
       [&](const Reply&, const TempDir& tmp) {
         return untouched(tmp) && fs::is_regular_file(tmp.Path() / "C/PLAIN.TXT") &&
                        fs::is_symlink(fs::symlink_status(tmp.Path() / "C/DANGLE.TXT"))
                    ? ""
                    : "replaced the link";
       },
       "wine shows no host link that leads nowhere, not even in a search of the whole folder, and renames over "
       "it when asked not to replace; on Windows such a link is a reparse point, listed as itself, and a rename "
       "that may not replace refuses it"},
      {"RNAM of a link to a folder outside",
       {rnam("OUT        ", "AWAY       ")},
       [&](const Reply&, const TempDir& tmp) {
         return untouched(tmp) && fs::is_directory(fs::symlink_status(tmp.Path() / "bait")) ? "" : "moved the folder";
       },
       nullptr},
      {"OPEN through a link to a folder outside",
       {Request(CommandCode::CDIR, 0, Packed("OUT        ")), Request(CommandCode::OPEN, 0, Packed("SECRET  TXT"))},
       [&](const Reply& r, const TempDir& tmp) {
         return r.header.index == 0xFF && untouched(tmp) ? "" : "opened";
       },
       nullptr},
      {"CREA through a link to a folder outside",
       {Request(CommandCode::CDIR, 0, Packed("OUT        ")), Request(CommandCode::CREA, 0, Packed("NEWFILE TXT"))},
       [&](const Reply& r, const TempDir& tmp) {
         return r.header.index == 0xFF && untouched(tmp) ? "" : "made a file";
       },
       nullptr},
      {"OPEN through a link to a folder inside",
       {Request(CommandCode::CDIR, 0, Packed("IN         ")), Request(CommandCode::OPEN, 0, Packed("OK      TXT"))},
       [&](const Reply& r, const TempDir&) { return r.header.index == 0 ? "" : "not opened"; },
       nullptr},
      {"OPEN of a link to a file inside",
       {Request(CommandCode::OPEN, 0, Packed("FILEIN  LNK"))},
       [&](const Reply& r, const TempDir& tmp) {
         return r.header.index == 0 && untouched(tmp) ? "" : "not opened";
       },
       "wine opens what a host's link to a file leads to even when asked for the link itself, so the "
       "Windows build cannot tell the link from its target there and refuses it"},
  };
  for (const Case& c : cases) {
    for (bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (windows ? ", Windows build" : ", Linux build"));
      TempDir tmp;
      tmp.Write("C/INSIDE/OK.TXT", "ok");
      tmp.Write("C/PLAIN.TXT", "plain");
      tmp.Write("bait/SECRET.TXT", "secret");
      ASSERT_EQ(utimensat(AT_FDCWD, (tmp.Path() / "bait/SECRET.TXT").c_str(), baitTimes, 0), 0);
      fs::create_directory_symlink(tmp.Path() / "bait", tmp.Path() / "C/OUT");
      fs::create_directory_symlink("INSIDE", tmp.Path() / "C/IN");
      fs::create_symlink(tmp.Path() / "bait/SECRET.TXT", tmp.Path() / "C/FILE.LNK");
      fs::create_symlink("INSIDE/OK.TXT", tmp.Path() / "C/FILEIN.LNK");
      fs::create_symlink(tmp.Path() / "bait/NEWFILE.TXT", tmp.Path() / "C/DANGLE.TXT");
      PtyPair line;
      PtyPair console;
      auto server = Start(windows, tmp, line, console.SlavePath());
      ASSERT_NE(server, nullptr);
      LineClient client{line, 10000};
      Reply last;
      for (const Bytes& request : c.requests) {
        client.ExchangeBytes(Request(CommandCode::SPRS, 0, {}));
        last = ParseReply(client.ExchangeBytes(request, 20000));
      }
      std::string wrong = c.check(last, tmp);
      if (windows && c.windowsDiffers != nullptr) {
        EXPECT_NE(wrong, "") << "now the same on Windows: " << c.windowsDiffers;
        EXPECT_TRUE(untouched(tmp));
      } else {
        EXPECT_EQ(wrong, "") << LogText(tmp.Path() / "LOG.TXT");
      }
      console.WriteAll({0x1b});
      int status = 0;
      EXPECT_GE(MsUntilExit(*server, 20000, &status), 0);
    }
  }
}

// comdrive-client against both builds: the same commands give the same
// statuses and output, and leave the same files behind.
TEST_F(WineEndToEnd, ClientCommandsGiveTheSameResultsOnBothBuilds) {
  struct Step {
    std::vector<std::string> args;
  } steps[] = {
      {{"ping"}},
      {{"ls", "C:\\"}},
      {{"get", "C:\\README.txt", "readme.copy"}},
      {{"get", "-r", "C:\\SUB", "sub"}},
      {{"put", "up.bin", "C:\\UP.BIN"}},
      {{"put", "-r", "tree", "C:\\TREE"}},
      {{"mkdir", "C:\\NEWDIR"}},
      {{"mv", "C:\\UP.BIN", "MOVED.BIN"}},
      {{"rm", "C:\\OLD.TXT"}},
      {{"cat", "C:\\TREE\\A.TXT"}},
      {{"ls", "C:\\"}},
      {{"get", "C:\\NONE.TXT"}},
      {{"mkdir", "C:\\Very Long Directory"}},
      // A root named in a script no Western code page spells, as typed.
      {{"ls", "1:\\"}},
      {{"get", "1:\\K.TXT", "k.copy"}},
  };
  struct Outcome {
    std::vector<std::string> lines;  // per step: status and standard output
    std::map<std::string, std::string> files;  // what the drive holds afterwards
  };
  auto run = [&](bool windows) {
    Outcome o;
    TempDir tmp;
    tmp.Write("srv/C/README.txt", "mixed case");
    tmp.Write("srv/C/OLD.TXT", "old");
    tmp.Write("srv/C/SUB/INNER.TXT", "inner");
    tmp.Write("srv/\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87/K.TXT", "key");
    tmp.Write("here/up.bin", std::string(70000, 'u'));
    tmp.Write("here/tree/A.TXT", "a");
    tmp.Write("here/tree/B/C.TXT", "c");
    std::int64_t when = 1'600'000'000;  // in 2020
    for (const char* p : {"srv/C/README.txt", "srv/C/OLD.TXT", "srv/C/SUB/INNER.TXT", "srv/C/SUB", "here/up.bin",
                          "here/tree/A.TXT", "here/tree/B/C.TXT"}) {
      struct timespec times[2] = {{when, 0}, {when, 0}};
      utimensat(AT_FDCWD, (tmp.Path() / p).c_str(), times, 0);
    }
    // The server's line and the client's, joined by a relay.
    PtyPair line;
    PtyPair clientLine;
    testing::ThrottledRelay relay(line.MasterFd(), clientLine.MasterFd(), 1e12);
    PtyPair console;
    const std::string cyrillicRoot = "-r\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87";
    auto server = Launch(windows, tmp.Path() / "srv", &line, console.SlavePath(), {cyrillicRoot});
    for (const Step& step : steps) {
      std::vector<std::string> args = step.args;
      args.insert(args.begin(), {"-q", "--timeout=20", clientLine.SlavePath()});
      ChildProcess client(kClient, args, (tmp.Path() / "here").string());
      int status = client.Wait(60000);
      // Entries made during the run show the time they were made, which may
      // differ by a minute between the two runs.
      static const std::regex kMade("20(2[1-9]|[3-9]\\d)-\\d\\d-\\d\\d \\d\\d:\\d\\d");
      std::string out = std::regex_replace(client.Output(), kMade, "(made)");
      o.lines.push_back(step.args[0] + " -> " + std::to_string(status) + ": " + out);
    }
    console.WriteAll({0x1b});
    int status = 0;
    MsUntilExit(*server, 20000, &status);
    for (const auto& e : fs::recursive_directory_iterator(tmp.Path() / "srv/C")) {
      std::string rel = fs::relative(e.path(), tmp.Path() / "srv/C").string();
      o.files[rel] = e.is_regular_file() ? TempDir::Read(e.path()) : std::string("(folder)");
    }
    for (const auto& e : fs::recursive_directory_iterator(tmp.Path() / "here")) {
      std::string rel = "here/" + fs::relative(e.path(), tmp.Path() / "here").string();
      if (rel.rfind("here/child-", 0) == 0) continue;  // the clients' captured output
      o.files[rel] = e.is_regular_file() ? TempDir::Read(e.path()) : std::string("(folder)");
    }
    return o;
  };
  Outcome linux = run(false);
  Outcome windows = run(true);
  EXPECT_EQ(linux.lines, windows.lines);
  EXPECT_EQ(linux.files, windows.files);
  // And what they agree on is right.
  EXPECT_EQ(linux.files["MOVED.BIN"], std::string(70000, 'u'));
  EXPECT_EQ(linux.files["TREE/B/C.TXT"], "c");
  EXPECT_EQ(linux.files["here/sub/INNER.TXT"], "inner");
  EXPECT_EQ(linux.files["here/k.copy"], "key");
  EXPECT_EQ(linux.files.count("OLD.TXT"), 0u);
  EXPECT_EQ(linux.lines[12].rfind("mkdir -> 1", 0), 0u) << linux.lines[12];
}

}  // namespace
}  // namespace comdrive
