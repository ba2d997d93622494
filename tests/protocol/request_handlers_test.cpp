// Each command's effect, reply and log line, through the engine, on the
// system's own file layer (cross-built, the Windows one under wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <functional>
#include <set>

#include "support/link_harness.h"

namespace comdrive {
namespace {

using testing::Bytes;
using testing::Header;
using testing::LinkHarness;
using testing::Packed;
using testing::Reply;
using testing::Request;
using testing::TempDir;
using testing::WithChecksum;
namespace fs = std::filesystem;

// The system's words for the failures below, as the log gives them (on
// Windows FormatMessage's, here wine's).
#ifdef _WIN32
const std::string kNotFound = "File not found";
const std::string kExists = "File already exists";
const std::string kIsFolder = "Access denied";
#else
const std::string kNotFound = "No such file or directory";
const std::string kExists = "File exists";
const std::string kIsFolder = "Is a directory";
#endif

class InterpreterTest : public LinkHarness {
 protected:
  Bytes Rdir(std::int32_t budget, const char* pattern, std::uint8_t mask) {
    Bytes p(16);
    PutLe32(p.data(), budget);
    std::memcpy(p.data() + 4, pattern, 11);
    p[15] = mask;
    return Request(CommandCode::RDIR, 0, p);
  }
  // Two packed names, as RNAM and REPL carry them.
  static Bytes Two(const char* a, const char* b) {
    Bytes names = Packed(a);
    Bytes second = Packed(b);
    names.insert(names.end(), second.begin(), second.end());
    return names;
  }
  const Bytes kNoStamp{0xFF, 0xFF, 0xFF, 0xFF};
};

TEST_F(InterpreterTest, RefusedCodesAnswerNakWithTheirLines) {
  struct Case {
    std::uint8_t code;
    const char* line;
  } cases[] = {{2, "DATA unexpected !\n"},       {5, "CDRV unimplemented !\n"}, {6, "NDRV unimplemented !\n"},
               {15, "UNKN (0x0F) Error!\n"},      {16, "UNKN (0x10) Error!\n"},  {42, "UNKN (0x2A) Error!\n"},
               {255, "UNKN (0xFF) Error!\n"}};
  for (const Case& c : cases) {
    Bytes req = Header(c.code, 3, 2, 0x44, 0x55);
    req.insert(req.end(), {9, 9});
    dev.Feed(WithChecksum(req));
    EXPECT_EQ(Run(), WithChecksum({0x10, 0x44, 3, 0x55, 0, 0, 0, 0})) << int(c.code);
    EXPECT_EQ(log.Take(), c.line);
  }
}

TEST_F(InterpreterTest, ChecksumMismatchRunsNothing) {
  Select(0);
  log.Take();
  Bytes req = Request(CommandCode::MDIR, 0, Packed("NEWDIR     "), 7, 8);
  req.back() ^= 0x80;
  dev.Feed(req);
  EXPECT_EQ(Run(), WithChecksum({0x10, 7, 0, 8, 0, 0, 0, 0}));
  EXPECT_EQ(log.text, "");
  EXPECT_FALSE(fs::exists(served.tmp.Path() / "C/NEWDIR"));
}

TEST_F(InterpreterTest, OpenReadCloseWithTheirLines) {
  Select(0);
  served.tmp.Write("C/FILE.TXT", std::string(150, 'z'));
  link.SetReportLevel(1);
  log.Take();
  Reply o = Open("FILE    TXT");
  EXPECT_EQ(o.header.index, 0);
  EXPECT_EQ(GetLe32(o.payload.data()), 150);
  EXPECT_EQ(log.Take(), "OPEN FILE.TXT (C:\\FILE.TXT) findex=0 flen=150\n");
  Exchange(WithChecksum(Header(10, 0, 100)));
  Exchange(WithChecksum(Header(10, 0, 100)));
  EXPECT_EQ(log.Take(), "READ 100 100\nREAD 50 150\n");
  clock.Advance(2345);
  Exchange(Request(CommandCode::CLOS, 0, kNoStamp));
  EXPECT_EQ(log.Take(), "TIME 2.345 sec\nCLOS\n");
  EXPECT_EQ(files.Slot(0).stream, nullptr);
  // A new OPEN starts the READ total again.
  Select(0);
  Open("FILE    TXT");
  log.Take();
  Exchange(WithChecksum(Header(10, 0, 10)));
  EXPECT_EQ(log.Take(), "READ 10 10\n");
}

TEST_F(InterpreterTest, OpenFailures) {
  Select(0);
  log.Take();
  Reply missing = Open("NOPE    TXT");
  EXPECT_EQ(missing.header.index, 255);
  EXPECT_EQ(missing.header.code, REPLY_ACK);
  EXPECT_EQ(GetLe32(missing.payload.data()), 0);
  EXPECT_EQ(log.Take(), "OPEN NOPE.TXT (C:\\NOPE.TXT) findex=-1 flen=0\n");

  served.tmp.Write("C/X.TXT", "x");
  for (int i = 0; i < 10; ++i) {
    Select(0);
    ASSERT_EQ(Open("X       TXT").header.index, i);
    clock.Advance(1000);
  }
  Select(0);
  log.Take();
  // Every slot taken is told at any report level, once until one frees,
  // with how long each has been idle.
  EXPECT_EQ(Open("X       TXT").header.index, 255);
  EXPECT_EQ(log.Take(), "OPEN X.TXT (C:\\X.TXT) findex=-1 flen=0\nOPEN error: all 10 file slots are in use (idle "
                        "0: 10 s, 1: 9 s, 2: 8 s, 3: 7 s, 4: 6 s, 5: 5 s, 6: 4 s, 7: 3 s, 8: 2 s, 9: 1 s); F8 "
                        "closes them all\n");
  Select(0);
  log.Take();
  EXPECT_EQ(Open("X       TXT").header.index, 255);
  EXPECT_EQ(log.Take(), "OPEN X.TXT (C:\\X.TXT) findex=-1 flen=0\n");
  // A slot's idle time counts from the last request on it: a READ, as on
  // slot 0 and 4 here, and a SEEK, as on slot 7.
  clock.Advance(5000);
  Read(0, 1);
  clock.Advance(2000);
  Read(4, 1);
  Seek(7, 0);
  clock.Advance(1000);
  Exchange(Request(CommandCode::CLOS, 9, kNoStamp));
  Select(0);
  ASSERT_EQ(Open("X       TXT").header.index, 9);
  Select(0);
  log.Take();
  EXPECT_EQ(Open("X       TXT").header.index, 255);
  EXPECT_EQ(log.Take(), "OPEN X.TXT (C:\\X.TXT) findex=-1 flen=0\nOPEN error: all 10 file slots are in use (idle "
                        "0: 3 s, 1: 17 s, 2: 16 s, 3: 15 s, 4: 1 s, 5: 13 s, 6: 12 s, 7: 1 s, 8: 10 s, 9: 0 s); F8 "
                        "closes them all\n");

  // At report level ALL the reason follows the line.
  link.SetReportLevel(1);
  Select(0);
  log.Take();
  Open("X       TXT");
  EXPECT_EQ(log.Take(), "OPEN X.TXT (C:\\X.TXT) findex=-1 flen=0\nOPEN error: C:\\X.TXT: all 10 file slots are in use\n");
  // F8 closes them all, as a client that went away cannot.
  link.RunLink(LinkCommand::CloseAllFiles, 1);
  EXPECT_EQ(log.Take(), "CLOSE ALL FILES (10)\n");
  EXPECT_FALSE(files.InUse(9));
  Select(0);
  log.Take();
  Open("NOPE    TXT");
  EXPECT_EQ(log.Take(),
            "OPEN NOPE.TXT (C:\\NOPE.TXT) findex=-1 flen=0\nOPEN error: C:\\NOPE.TXT: " + kNotFound + "\n");
  served.tmp.Mkdir("C/SUB");
  Select(0);
  log.Take();
  Exchange(Request(CommandCode::CREA, 0, Packed("SUB        ")));
  EXPECT_EQ(log.Take(), "CREA SUB (C:\\SUB) findex=-1 flen=0\nCREA error: C:\\SUB: " + kIsFolder + "\n");
}

TEST_F(InterpreterTest, CreateWriteCloseAndTotals) {
  Select(0);
  link.SetReportLevel(1);
  log.Take();
  Reply c = Exchange(Request(CommandCode::CREA, 0, Packed("NEW     TXT")));
  EXPECT_EQ(c.header.index, 0);
  EXPECT_EQ(c.payload, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(log.Take(), "CREA NEW.TXT (C:\\NEW.TXT) findex=0 flen=0\n");
  Bytes w = Header(11, 0, 5);
  w.insert(w.end(), {'h', 'e', 'l', 'l', 'o'});
  Exchange(WithChecksum(w));
  Exchange(WithChecksum(w));
  EXPECT_EQ(log.Take(), "WRIT 5 5\nWRIT 5 10\n");
  Exchange(Request(CommandCode::CLOS, 0, kNoStamp));
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/NEW.TXT"), "hellohello");
}

TEST_F(InterpreterTest, WriteThatDoesNotReachTheFileIsRefusedAndExplained) {
  // The file may grow to 40,000 bytes; a write past that fails as on a full
  // disk. The failure is an error return, not a signal, as in the server.
  // The piece that crosses the limit is refused whatever its size: a small
  // one too is handed to the system before the reply, not held back in a
  // stream buffer and lost at the close.
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit is a POSIX resource limit; Windows has none";
#else
  struct Case {
    const char* name;    // packed
    const char* dotted;  // as the log and the host show it
    std::vector<std::int32_t> pieces;  // one WRIT each, of 'a', 'b', 'c'...
    std::vector<std::uint8_t> codes;
    std::size_t acknowledged;  // bytes the acknowledged pieces hold
  } cases[] = {
      {"BIG     BIN", "BIG.BIN", {16384, 16384, 16384}, {REPLY_ACK, REPLY_ACK, REPLY_NAK}, 32768},
      {"SMALL   BIN", "SMALL.BIN", {16384, 16384, 7200, 100}, {REPLY_ACK, REPLY_ACK, REPLY_ACK, REPLY_NAK}, 39968},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select(0);
    ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed(c.name))).header.index, 0);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = 40000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    log.Take();
    std::vector<std::uint8_t> codes;
    std::string sent;
    for (std::int32_t size : c.pieces) {
      Bytes w = Header(11, 0, size);
      char fill = static_cast<char>('a' + codes.size());
      w.insert(w.end(), static_cast<std::size_t>(size), static_cast<std::uint8_t>(fill));
      sent.append(static_cast<std::size_t>(size), fill);
      codes.push_back(Exchange(WithChecksum(w)).header.code);
    }
    Reply close = Exchange(Request(CommandCode::CLOS, 0, kNoStamp));
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(log.Take(), std::string("WRIT error: C:\\") + c.dotted + ": File too large\nTIME 0.000 sec\nCLOS\n");
    EXPECT_EQ(close.header.code, REPLY_ACK);  // what was acknowledged is on disk
    EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C" / c.dotted).substr(0, c.acknowledged),
              sent.substr(0, c.acknowledged));
  }
#endif
}

TEST_F(InterpreterTest, CloseBeforeAnyOpenPrintsZeroTime) {
  clock.Advance(99999);
  Exchange(Request(CommandCode::CLOS, 4, kNoStamp));
  EXPECT_EQ(log.text, "TIME 0.000 sec\nCLOS\n");
}

TEST_F(InterpreterTest, CloseIsRefusedUnlessTheDataIsInAFileThatStillHasItsName) {
  served.tmp.Mkdir("C/SUB");
  Select(0);
  link.SetReportLevel(1);
  Exchange(Request(CommandCode::CPRS, 0, Packed("SUB        ")));
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("KEEP    DAT"))).header.index, 0);
  Select(0);
  Exchange(Request(CommandCode::CPRS, 0, Packed("SUB        ")));
  ASSERT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("GONE    DAT"))).header.index, 1);
  Bytes w = Header(11, 1, 4);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  EXPECT_EQ(Exchange(WithChecksum(w)).header.code, REPLY_ACK);
  std::error_code removed;
  std::filesystem::remove(served.tmp.Path() / "C/SUB/GONE.DAT", removed);
  log.Take();
#ifdef _WIN32
  // Windows keeps the name of a file the server holds open: nobody can
  // remove it meanwhile, so the data reaches it.
  EXPECT_TRUE(removed);
  EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 1, kNoStamp)).header.code, REPLY_ACK);
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/SUB/GONE.DAT"), "data");
  EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 0, kNoStamp)).header.code, REPLY_ACK);
#else
  EXPECT_FALSE(removed);
  EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 1, kNoStamp)).header.code, REPLY_NAK);
  EXPECT_NE(log.Take().find("CLOS\nCLOS error: C:\\SUB\\GONE.DAT: the file is gone"), std::string::npos);
  // The whole folder removed under an open file.
  std::filesystem::remove_all(served.tmp.Path() / "C/SUB");
  EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 0, kNoStamp)).header.code, REPLY_NAK);
#endif
  // Slots that are not open: unused, a failed open's 255, just closed.
  for (std::uint8_t slot : {4, 255, 0}) {
    log.Take();
    EXPECT_EQ(Exchange(Request(CommandCode::CLOS, slot, kNoStamp)).header.code, REPLY_NAK) << int{slot};
    EXPECT_NE(log.Take().find("CLOS error: slot " + std::to_string(slot) + " is not open\n"), std::string::npos);
  }
}

TEST_F(InterpreterTest, APathThatWouldPassItsSizeIsRefusedUntilTheNextSelect) {
  // 100 levels of 8-character folders: about level 56 the path is full.
  std::string host = "C";
  for (int i = 0; i < 100; ++i) {
    host += "/LEVEL" + std::to_string(100 + i).substr(1);
    served.tmp.Mkdir(host);
  }
  Select(0);
  std::uint8_t lastCode = REPLY_ACK;
  int level = 0;
  for (; level < 100 && lastCode == REPLY_ACK; ++level) {
    std::string name = "LEVEL" + std::to_string(100 + level).substr(1);
    name.resize(11, ' ');
    lastCode = Exchange(Request(CommandCode::CPRS, 0, Packed(name.c_str()))).header.code;
  }
  ASSERT_EQ(lastCode, REPLY_NAK);
  EXPECT_LT(level, 100);
  // Nothing is made one level up, nor anywhere, until the path is set afresh.
  EXPECT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("DEEP    TXT"))).header.index, 255);
  Exchange(Request(CommandCode::MDIR, 0, Packed("NEWDIR     ")));
  EXPECT_EQ(Exchange(Request(CommandCode::CPRS, 0, Packed("..         "))).header.code, REPLY_NAK);
  Bytes rdir(16);
  PutLe32(rdir.data(), 1000);
  std::memcpy(rdir.data() + 4, "???????????", 11);
  EXPECT_EQ(Exchange(Request(CommandCode::RDIR, 0, rdir)).header.length, 0);
  std::size_t made = 0;
  std::filesystem::path top = served.tmp.Path() / "C";
#ifdef _WIN32
  // The deepest folders lie past 260 characters: reached in the long form.
  top = std::filesystem::path(R"(\\?\)" + top.make_preferred().string());
#endif
  std::error_code walked;
  for (std::filesystem::recursive_directory_iterator it(top, walked), end; !walked && it != end; it.increment(walked)) {
    if (it->path().filename() == "DEEP.TXT" || it->path().filename() == "NEWDIR") ++made;
  }
#if defined(_WIN32) && !defined(_WIN64)
  // The 32-bit runtime's walk stops at the long-path limit (seen under
  // wine): what it reached is checked.
  if (walked) RecordProperty("walk_cut_short", walked.message());
#else
  EXPECT_FALSE(walked) << walked.message();
#endif
  EXPECT_EQ(made, 0u);
  Select(0);
  EXPECT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("TOP     TXT"))).header.index, 0);
}

TEST_F(InterpreterTest, NewNamesThatNoDosProgramCouldReachAreRefused) {
  served.tmp.Mkdir("C/SUB");
  served.tmp.Write("C/OLD.TXT", "old");
  link.SetReportLevel(1);
  struct Case {
    const char* packed;  // 11 bytes
    const char* said;    // the refusal's line
  } cases[] = {
      {"SUB\\X   TXT", "'\\'"}, {"A*B     TXT", "'*'"}, {"A?B     TXT", "'?'"}, {"A:B     TXT", "':'"},
      {"A+B     TXT", "'+'"},   {"A[1]    TXT", "'['"}, {"A\"B     TXT", "'\"'"}, {"A|B     TXT", "'|'"},
      {"A\x01" "B    TXT", "'\\x01'"}, {"A/B     TXT", "'/'"},
      // A NUL would cut the name short: "X\0Y.TXT" must not make X.
      {"X\0" "Y     TXT", "'\\x00'"}, {"NEW     T\x1F" "T", "'\\x1F'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    Select(0);
    log.Take();
    EXPECT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed(c.packed))).header.index, 255);
    EXPECT_NE(log.Take().find(std::string("CREA error: ") ), std::string::npos);
    Select(0);
    EXPECT_EQ(Exchange(Request(CommandCode::MDIR, 0, Packed(c.packed))).header.code, REPLY_ACK);
    std::string mdir = log.Take();
    EXPECT_NE(mdir.find(std::string("a DOS name cannot hold ") + c.said), std::string::npos) << mdir;
    Select(0);
    Bytes rnam = Packed("OLD     TXT");
    Bytes to = Packed(c.packed);
    rnam.insert(rnam.end(), to.begin(), to.end());
    EXPECT_EQ(Exchange(Request(CommandCode::RNAM, 0, rnam)).header.code, REPLY_ACK);
    EXPECT_NE(log.Take().find("RNAM error: "), std::string::npos);
  }
  // Nothing was made or moved: the folder holds what it held.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::recursive_directory_iterator(served.tmp.Path() / "C")) {
    names.push_back(e.path().lexically_relative(served.tmp.Path() / "C").string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OLD.TXT", "SUB"}));
  // Existing names are still found as before, and good new names made.
  Select(0);
  EXPECT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("NEW~1   TXT"))).header.index, 0);
}

TEST_F(InterpreterTest, NamesFromTheLineAreLoggedWithControlBytesEscaped) {
  Select(0);
  log.Take();
  // A line feed and an escape sequence in the name, then a backslash and a
  // carriage return.
  Open("EV\nL\x1b[2J   ");
  Select(0);
  Exchange(Request(CommandCode::DELE, 0, Packed("A\\B\r       ")));
  EXPECT_EQ(log.Take(),
            "OPEN EV\\x0AL\\x1B[2J (C:\\EV\\x0AL\\x1B[2J) findex=-1 flen=0\n"
            "DELE A\\B\\x0D (C:\\A\\B\\x0D)\n");
  // National letters as the host spells them (code page 437's E acute).
  Select(0);
  Exchange(Request(CommandCode::CREA, 0, Packed("CAF\x90    TXT")));
  EXPECT_EQ(log.Take(), "CREA CAF\xC3\x89.TXT (C:\\CAF\xC3\x89.TXT) findex=0 flen=0\n");
}

TEST_F(InterpreterTest, ListingLines) {
  Select(0);
  for (int i = 0; i < 3; ++i) served.tmp.Write("C/F" + std::to_string(i) + ".TXT", "");
  log.Take();
  Reply r = Exchange(Rdir(40, "***********", 0));
  EXPECT_EQ(r.header.length, 32);
  EXPECT_EQ(std::string(r.payload.begin(), r.payload.begin() + 11), "F0      TXT");
  EXPECT_EQ(log.Take(), "RDIR C: 40 =1 entries\n");
  r = Exchange(Rdir(100000, "***********", 0));
  EXPECT_EQ(r.header.length, 96);
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(log.Take(), "RDIR C: 100000 =3 entries\n");
}

TEST_F(InterpreterTest, FullListingGoesOutWhole) {
  Select(0);
  for (int i = 0; i < 520; ++i) served.tmp.Write("C/N" + std::to_string(i), "");
  Reply r = Exchange(Rdir(16384, "***********", 0));
  EXPECT_EQ(r.header.length, 16384);
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(r.size, 8u + 16384 + 1);
}

// The moves of the working path, one request after another, each with the
// path its reply gives and its line.
TEST_F(InterpreterTest, DirectoryNavigationLines) {
  link.SetReportLevel(1);
  Select(0);
  EXPECT_EQ(log.Take(), "SPRS C:\n");
  struct Step {
    CommandCode code;
    std::uint8_t index;
    Bytes payload;
    std::string reply;  // SDIR's payload
    std::string line;
  } steps[] = {
      {CommandCode::CDIR, 0, Packed("GAMES      "), "", "CDIR C:\\GAMES\n"},
      {CommandCode::SDIR, 0, {}, std::string("C:\\GAMES") + '\0', "SDIR C:\\GAMES\n"},
      {CommandCode::CPRS, 0, Packed("SUB        "), "", "CPRS C:\\GAMES\\SUB\n"},
      {CommandCode::SDIR, 9, {}, std::string(1, '\0'), "SDIR \n"},  // no such drive: an empty path
  };
  for (const Step& step : steps) {
    Reply r = Exchange(Request(step.code, step.index, step.payload));
    if (step.code == CommandCode::SDIR) {
      EXPECT_EQ(std::string(r.payload.begin(), r.payload.end()), step.reply);
    }
    EXPECT_EQ(log.Take(), step.line);
  }
}

TEST_F(InterpreterTest, DriveExistence) {
  link.SetReportLevel(1);
  served.tmp.Write("C/ANY", "");
  EXPECT_EQ(Exchange(Request(CommandCode::EXST, 0, {})).header.index, 0);
  EXPECT_EQ(log.Take(), "EXST 0 ?\n");
  EXPECT_EQ(Exchange(Request(CommandCode::EXST, 7, {})).header.index, 255);
  EXPECT_EQ(Exchange(Request(CommandCode::EXST, 1, {})).header.index, 255);
}

// A drive lent for reading only: every request that would change it is
// refused as a missing right is, said at the default report level, and
// nothing changes; reading goes on as before.
TEST_F(InterpreterTest, AReadOnlyDriveRefusesEveryChangeAndSaysWhy) {
  served.tmp.Write("C/KEEP.TXT", "kept");
  served.tmp.Mkdir("C/SUB");
  DriveSetup setup = served.drives.Setup();
  setup.ReadOnlyDrives = "C";
  served.drives.SetUp(setup);
  served.drives.InitDrives();
  auto before = fs::last_write_time(served.tmp.Path() / "C/KEEP.TXT");
  struct Case {
    CommandCode code;
    Bytes payload;
    std::uint8_t reply;  // MDIR, RNAM and DELE are acknowledged whatever happened
    const char* path;
  } cases[] = {
      {CommandCode::CREA, Packed("NEW     TXT"), REPLY_ACK, "C:\\NEW.TXT"},
      {CommandCode::CREA, Packed("KEEP    TXT"), REPLY_ACK, "C:\\KEEP.TXT"},
      {CommandCode::WOPN, Packed("KEEP    TXT"), REPLY_ACK, "C:\\KEEP.TXT"},
      {CommandCode::MDIR, Packed("NEWDIR     "), REPLY_ACK, "C:\\NEWDIR"},
      {CommandCode::DELE, Packed("KEEP    TXT"), REPLY_ACK, "C:\\KEEP.TXT"},
      {CommandCode::RNAM, Two("KEEP    TXT", "MOVED   TXT"), REPLY_ACK, "C:\\MOVED.TXT"},
      {CommandCode::REPL, Two("KEEP    TXT", "SUB        "), REPLY_NAK, "C:\\SUB"},
      {CommandCode::RMDR, Packed("SUB        "), REPLY_NAK, "C:\\SUB"},
      {CommandCode::MOVE, [&] {
         Bytes p = Two("KEEP    TXT", "KEEP    TXT");
         Bytes folder = Packed("SUB        ");
         p.insert(p.end(), folder.begin(), folder.end());
         return p;
       }(), REPLY_NAK, "C:\\SUB\\KEEP.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Select(0);
    log.Take();
    Reply r = Exchange(Request(c.code, 0, c.payload));
    EXPECT_EQ(r.header.code, c.reply);
    if (c.code == CommandCode::CREA || c.code == CommandCode::WOPN) {
      EXPECT_EQ(r.header.index, 0xFF);
    }
    EXPECT_NE(log.Take().find(std::string(" error: ") + c.path + ": the drive is lent for reading only"),
              std::string::npos);
  }
  // Read, and closed with a date: the read is served, the date refused.
  Select(0);
  Reply open = Open("KEEP    TXT");
  ASSERT_EQ(open.header.index, 0);
  EXPECT_EQ(Read(0, 100), "kept");
  log.Take();
  EXPECT_EQ(Exchange(Request(CommandCode::CLOS, 0, {0x21, 0x50, 0x00, 0x00})).header.code, REPLY_NAK);
  EXPECT_NE(log.Take().find("CLOS error: C:\\KEEP.TXT: the drive is lent for reading only"), std::string::npos);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(served.tmp.Path() / "C")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"KEEP.TXT", "SUB"}));
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/KEEP.TXT"), "kept");
  EXPECT_EQ(fs::last_write_time(served.tmp.Path() / "C/KEEP.TXT"), before);
}

// A drive served empty lists its "." to a DOS client as it always has;
// the host client's own listing of it is refused, with the reason logged.
TEST_F(InterpreterTest, ADriveServedEmptyIsRefusedToTheHostClientsListing) {
  DriveSetup setup = served.drives.Setup();
  setup.DriveLetters = "CD";
  served.drives.SetUp(setup);
  served.drives.InitDrives();
  Bytes lstf(20);
  PutLe32(lstf.data(), 10 * 32);
  std::memcpy(lstf.data() + 4, "***********", 11);
  lstf[15] = 0x10;
  Select(1);
  log.Take();
  EXPECT_EQ(Exchange(Request(CommandCode::LSTF, 0, lstf)).header.code, REPLY_NAK);
  EXPECT_NE(log.Take().find("LSTF error: D: is served empty: folder ./D (or ./d) not found"), std::string::npos);
  // LSTH likewise, with index 1, which tells a server that knows it from
  // one that does not.
  Select(1);
  Reply refused = Exchange(Request(CommandCode::LSTH, 0, lstf));
  EXPECT_EQ(refused.header.code, REPLY_NAK);
  EXPECT_EQ(refused.header.index, 1);
  Select(1);
  Reply rdir = Exchange(Rdir(1000, "***********", 0x10));
  EXPECT_EQ(rdir.header.code, REPLY_ACK);
  EXPECT_EQ(rdir.header.length, 32);
  Select(0);
  EXPECT_EQ(Exchange(Request(CommandCode::LSTF, 0, lstf)).header.code, REPLY_ACK);
}

// RMDR removes an empty folder and refuses anything else, saying why.
TEST_F(InterpreterTest, RemoveDirectoryTakesOnlyAnEmptyFolder) {
  served.tmp.Mkdir("C/EMPTY");
  served.tmp.Write("C/FULL/IN.TXT", "i");
  served.tmp.Write("C/PLAIN.TXT", "p");
  struct Case {
    const char* name11;
    std::uint8_t reply;
    const char* said;  // a part of the log
  } cases[] = {
      {"EMPTY      ", REPLY_ACK, "RMDR EMPTY (C:\\EMPTY)\n"},
      {"FULL       ", REPLY_NAK, "RMDR error: C:\\FULL: "},
      {"PLAIN   TXT", REPLY_NAK, "RMDR error: C:\\PLAIN.TXT: "},
      {"NOWHERE    ", REPLY_NAK, "RMDR error: C:\\NOWHERE: " },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name11);
    Select(0);
    log.Take();
    EXPECT_EQ(Exchange(Request(CommandCode::RMDR, 0, Packed(c.name11))).header.code, c.reply);
    EXPECT_NE(log.Take().find(c.said), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(served.tmp.Path() / "C/EMPTY"));
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/FULL/IN.TXT"), "i");
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/PLAIN.TXT"), "p");
}

// Each maintenance request's line and effect, one after another; failures
// are still acknowledged, and at report level ALL a line says why.
TEST_F(InterpreterTest, MaintenanceLines) {
  served.tmp.Write("C/OLD.TXT", "o");
  const fs::path c = served.tmp.Path() / "C";
  struct Case {
    CommandCode code;
    Bytes payload;
    std::uint16_t level;
    std::string lines;
    std::function<bool()> effect;
  } cases[] = {
      {CommandCode::MDIR, Packed("NEWDIR     "), 0, "MDIR NEWDIR (C:\\NEWDIR)\n",
       [&] { return fs::is_directory(c / "NEWDIR"); }},
      {CommandCode::RNAM, Two("OLD     TXT", "NEW     TXT"), 0, "RNAM OLD.TXT NEW.TXT (C:\\NEW.TXT)\n",
       [&] { return fs::exists(c / "NEW.TXT") && !fs::exists(c / "OLD.TXT"); }},
      {CommandCode::DELE, Packed("NEW     TXT"), 0, "DELE NEW.TXT (C:\\NEW.TXT)\n",
       [&] { return !fs::exists(c / "NEW.TXT"); }},
      {CommandCode::MDIR, Packed("NEWDIR     "), 0, "MDIR NEWDIR (C:\\NEWDIR)\n", nullptr},
      {CommandCode::MDIR, Packed("NEWDIR     "), 1, "MDIR NEWDIR (C:\\NEWDIR)\nMDIR error: C:\\NEWDIR: " + kExists + "\n",
       nullptr},
      {CommandCode::DELE, Packed("GONE    TXT"), 1,
       "DELE GONE.TXT (C:\\GONE.TXT)\nDELE error: C:\\GONE.TXT: " + kNotFound + "\n", nullptr},
      {CommandCode::DELE, Packed("NEWDIR     "), 1,
       "DELE NEWDIR (C:\\NEWDIR)\nDELE error: C:\\NEWDIR: " + kIsFolder + "\n",
       [&] { return fs::is_directory(c / "NEWDIR"); }},
  };
  for (const Case& k : cases) {
    Select(0);
    link.SetReportLevel(k.level);
    log.Take();
    EXPECT_EQ(Exchange(Request(k.code, 0, k.payload)).header.code, REPLY_ACK) << k.lines;
    EXPECT_EQ(log.Take(), k.lines);
    if (k.effect) {
      EXPECT_TRUE(k.effect()) << k.lines;
    }
  }
}

// At report level ALL a request on an entry whose host name differs from
// the name the client gave tells that name after its line, found on the
// request's own walk; a request refused before its walk (a new name no DOS
// program could reach, a drive lent for reading only) still tells it.
TEST_F(InterpreterTest, HostNamesFollowTheLinesOfRequestsOnEntries) {
  struct Case {
    CommandCode code;
    Bytes payload;
    std::uint16_t level;
    bool readOnly;
    std::string lines;
  } cases[] = {
      {CommandCode::DELE, Packed("OLD     TXT"), 1, false, "DELE OLD.TXT (C:\\OLD.TXT)\n= old.txt\n"},
      {CommandCode::DELE, Packed("OLD     TXT"), 0, false, "DELE OLD.TXT (C:\\OLD.TXT)\n"},
      {CommandCode::DELE, Packed("GONE    TXT"), 1, false,
       "DELE GONE.TXT (C:\\GONE.TXT)\nDELE error: C:\\GONE.TXT: " + kNotFound + "\n"},
      {CommandCode::RNAM, Two("OLD     TXT", "NEW     TXT"), 1, false,
       "RNAM OLD.TXT NEW.TXT (C:\\NEW.TXT)\n= old.txt\n"},
      {CommandCode::RNAM, Two("OLD     TXT", "TARGET  TXT"), 1, false,
       "RNAM OLD.TXT TARGET.TXT (C:\\TARGET.TXT)\n= old.txt\nRNAM error: C:\\TARGET.TXT: " + kExists + "\n"},
      {CommandCode::RNAM, Two("OLD     TXT", "N*W     TXT"), 1, false,
       "RNAM OLD.TXT N*W.TXT (C:\\N*W.TXT)\n= old.txt\nRNAM error: N*W.TXT: a DOS name cannot hold '*'\n"},
      {CommandCode::REPL, Two("NEW     TMP", "TARGET  TXT"), 1, false,
       "REPL NEW.TMP TARGET.TXT (C:\\TARGET.TXT)\n= target.txt\n"},
      {CommandCode::REPL, Two("NEW     TMP", "OTHER   TXT"), 1, false, "REPL NEW.TMP OTHER.TXT (C:\\OTHER.TXT)\n"},
      {CommandCode::DELE, Packed("OLD     TXT"), 1, true,
       "DELE OLD.TXT (C:\\OLD.TXT)\n= old.txt\nDELE error: C:\\OLD.TXT: the drive is lent for reading only (--read-only)\n"},
  };
  for (const Case& c : cases) {
    // The folder itself stays: the server holds it.
    for (const auto& e : fs::directory_iterator(served.tmp.Path() / "C")) fs::remove(e.path());
    served.tmp.Write("C/old.txt", "o");
    served.tmp.Write("C/target.txt", "t");
    served.tmp.Write("C/new.tmp", "n");
    DriveSetup setup = served.drives.Setup();
    setup.ReadOnlyDrives = c.readOnly ? "C" : "";
    served.drives.SetUp(setup);
    served.drives.InitDrives();
    Select(0);
    link.SetReportLevel(c.level);
    log.Take();
    Exchange(Request(c.code, 0, c.payload));
    EXPECT_EQ(log.Take(), c.lines);
  }
}

// Each request composes its name onto the working path as the request
// before left it: a client that sends no SPRS in between looks below the
// last name. A name that would pass the path's size is refused whole and
// leaves the path as it was.
TEST_F(InterpreterTest, NamesAreComposedOntoTheWorkingPathAsTheLastRequestLeftIt) {
  served.tmp.Write("C/A.TXT", "a");
  served.tmp.Write("C/B.TXT", "b");
  Select(0);
  log.Take();
  Exchange(Request(CommandCode::DELE, 0, Packed("A       TXT")));
  Exchange(Request(CommandCode::DELE, 0, Packed("B       TXT")));
  EXPECT_EQ(log.Take(), "DELE A.TXT (C:\\A.TXT)\nDELE B.TXT (C:\\A.TXT\\B.TXT)\n");
  EXPECT_FALSE(fs::exists(served.tmp.Path() / "C/A.TXT"));
  EXPECT_TRUE(fs::exists(served.tmp.Path() / "C/B.TXT"));

  std::string deep = "C:\\" + std::string(505, 'X');
  served.drives.SetWorkPath(deep.c_str());
  EXPECT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("ABCDEFGHTXT"))).header.index, 255);
  Exchange(Request(CommandCode::RNAM, 0, Two("B       TXT", "ABCDEFGHTXT")));
  EXPECT_EQ(std::string(served.drives.WorkPath()), deep);
  EXPECT_EQ(std::distance(fs::directory_iterator(served.tmp.Path() / "C"), {}), 1);  // B.TXT alone
}

TEST_F(InterpreterTest, ReportLevelDecidesTheQuietLines) {
  served.tmp.Write("C/Q.TXT", "abc");
  Select(0);
  Open("Q       TXT");
  log.Take();
  Exchange(WithChecksum(Header(9, 0, 1)));
  Exchange(WithChecksum(Header(10, 0, 1)));
  Exchange(Request(CommandCode::EXST, 0, {}));
  Select(0);
  EXPECT_EQ(log.text, "");
  link.SetReportLevel(1);
  // A slot not in use is refused, and why is said at this level only.
  EXPECT_EQ(Exchange(WithChecksum(Header(9, 5, 3))).header.code, REPLY_NAK);
  EXPECT_EQ(log.Take(), "SEEK 3 (tell=0)\nSEEK error: slot 5 is not open\n");
  Exchange(WithChecksum(Header(9, 0, 2)));
  EXPECT_EQ(log.Take(), "SEEK 2 (tell=2)\n");
}

TEST_F(InterpreterTest, InitRebuildsDrivesButKeepsThePath) {
  Select(0);
  Exchange(Request(CommandCode::CDIR, 0, Packed("DEEP       ")));
  served.drives.SetWorkPath("C:\\KEEP");
  log.Take();
  EXPECT_EQ(Exchange(Request(CommandCode::INIT, 0, {})).header.code, REPLY_ACK);
  EXPECT_EQ(log.Take(), "INIT\n");
  EXPECT_STREQ(served.drives.Slot(0).currentDir, "C:");
  EXPECT_STREQ(served.drives.WorkPath(), "C:\\KEEP");
}

// The host client's own requests: close every file, CRC of a range, a
// replace that keeps the host's name, a listing from a position on.
TEST_F(InterpreterTest, TheHostClientsOwnRequests) {
  served.tmp.Write("C/DIGITS.TXT", "123456789");
  for (int i = 0; i < 3; ++i) {
    Select(0);
    ASSERT_EQ(Open("DIGITS  TXT").header.index, i);
  }
  log.Take();
  Reply closed = Exchange(Request(CommandCode::CLAL, 0, {}));
  EXPECT_EQ(closed.header.code, REPLY_ACK);
  EXPECT_EQ(closed.header.index, 3);
  EXPECT_EQ(log.Take(), "CLAL 3\n");
  EXPECT_FALSE(files.InUse(0));

  // CRC-32 of "123456789" is CBF43926; the read position stays.
  Select(0);
  ASSERT_EQ(Open("DIGITS  TXT").header.index, 0);
  struct Range {
    std::int32_t offset, length;
    std::uint32_t crc;
    std::int32_t covered;
  } ranges[] = {{0, 100, 0xCBF43926u, 9}, {0, 9, 0xCBF43926u, 9}, {9, 5, 0, 0}};
  for (const Range& r : ranges) {
    Bytes p(8);
    PutLe32(p.data(), r.offset);
    PutLe32(p.data() + 4, r.length);
    Reply sum = Exchange(Request(CommandCode::CSUM, 0, p));
    ASSERT_EQ(sum.header.code, REPLY_ACK);
    ASSERT_EQ(sum.payload.size(), 8u);
    EXPECT_EQ(static_cast<std::uint32_t>(GetLe32(sum.payload.data())), r.crc) << r.offset;
    EXPECT_EQ(GetLe32(sum.payload.data() + 4), r.covered);
  }
  Reply data = Exchange(WithChecksum(Header(10, 0, 4)));
  EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), "1234");
  EXPECT_EQ(Exchange(Request(CommandCode::CSUM, 5, Bytes(8))).header.code, REPLY_NAK);  // not open
  Exchange(Request(CommandCode::CLOS, 0, kNoStamp));

  // Replace: of two case twins the one the name gives, under its own name;
  // a name reached without regard to case keeps its host spelling.
  // (Twins that differ only in case are a POSIX host's: under wine the
  // system itself takes one for the other.)
#ifdef _WIN32
  const bool twins = false;
#else
  const bool twins = true;
#endif
  served.tmp.Write("C/CASE/Readme.txt", "lower");
  if (twins) served.tmp.Write("C/CASE/README.TXT", "upper");
  served.tmp.Write("C/CASE/notes.txt", "old notes");
  struct Swap {
    const char* temp;
    const char* target;
    bool done;
    const char* file;      // the host file that must hold the new data
    const char* untouched; // and one that must keep its own
  } swaps[] = {
      {"T1.$$$", "README.TXT", true, "README.TXT", "Readme.txt"},
      {"T2.$$$", "NOTES.TXT", true, "notes.txt", "Readme.txt"},
      {"T3.$$$", "NEW.TXT", true, "NEW.TXT", "Readme.txt"},
      {"T5.$$$", "A*B.TXT", false, nullptr, "Readme.txt"},
  };
  for (const Swap& w : swaps) {
    SCOPED_TRACE(w.target);
    if (!twins && std::strcmp(w.target, "README.TXT") == 0) continue;
    served.tmp.Write(std::string("C/CASE/") + w.temp, std::string("new ") + w.temp);
    Select(0);
    Exchange(Request(CommandCode::CPRS, 0, Packed("CASE       ")));
    Bytes names(22);
    PackName(names.data(), w.temp);
    PackName(names.data() + 11, w.target);
    Reply r = Exchange(Request(CommandCode::REPL, 0, names));
    EXPECT_EQ(r.header.code, w.done ? REPLY_ACK : REPLY_NAK);
    EXPECT_EQ(fs::exists(served.tmp.Path() / "C/CASE" / w.temp), !w.done);
    if (w.file) {
      EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/CASE" / w.file), std::string("new ") + w.temp);
    }
    EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/CASE" / w.untouched), "lower");
  }
  served.tmp.Mkdir("C/CASE/SUB");
  served.tmp.Write("C/CASE/T4.$$$", "t4");
  Select(0);
  Exchange(Request(CommandCode::CPRS, 0, Packed("CASE       ")));
  Bytes names(22);
  PackName(names.data(), "T4.$$$");
  PackName(names.data() + 11, "SUB");
  log.Take();
  EXPECT_EQ(Exchange(Request(CommandCode::REPL, 0, names)).header.code, REPLY_NAK);
  EXPECT_EQ(log.Take(), "REPL T4.$$$ SUB (C:\\CASE\\SUB)\nREPL error: C:\\CASE\\SUB: " + kIsFolder + "\n");
  // A request too short for its names acts on nothing an earlier one left.
  log.Take();
  EXPECT_EQ(Exchange(Request(CommandCode::REPL, 0, Bytes(5))).header.code, REPLY_NAK);
  EXPECT_EQ(log.Take(), "REPL error: 5 bytes of payload, 22 needed\n");
  // With the CRC-32 and size the finished file must have: a copy that came
  // out otherwise replaces nothing, and the refusal says so by its index.
  served.tmp.Write("C/CASE/T6.$$$", "123456789");
  for (std::uint32_t crc : {0xCBF43927u, 0xCBF43926u}) {
    Select(0);
    Exchange(Request(CommandCode::CPRS, 0, Packed("CASE       ")));
    Bytes checked(30);
    PackName(checked.data(), "T6.$$$");
    PackName(checked.data() + 11, "NOTES.TXT");
    PutLe32(checked.data() + 22, static_cast<std::int32_t>(crc));
    PutLe32(checked.data() + 26, 9);
    Reply r = Exchange(Request(CommandCode::REPL, 0, checked));
    bool right = crc == 0xCBF43926u;
    EXPECT_EQ(r.header.code, right ? REPLY_ACK : REPLY_NAK);
    EXPECT_EQ(r.header.index, right ? 0 : 1);
    EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/CASE/notes.txt"), right ? "123456789" : "new T2.$$$");
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(served.tmp.Path() / "C/CASE")) left.insert(e.path().filename().string());
  std::set<std::string> want{"Readme.txt", "notes.txt", "NEW.TXT", "T4.$$$", "T5.$$$", "SUB"};
  if (twins) want.insert("README.TXT");
  EXPECT_EQ(left, want);

  // A listing from a position on: small pieces, each entry once; LSTH's
  // entries carry the host's own names (long ones too) and fill no more
  // than the budget.
  std::set<std::string> made;
  for (int i = 0; i < 45; ++i) {
    std::string name = i % 3 == 0 ? "Long name number " + std::to_string(i) + ".data" : "F" + std::to_string(i) + ".DAT";
    made.insert(name);
    served.tmp.Write("C/MANY/" + name, "");
  }
  for (CommandCode code : {CommandCode::LSTF, CommandCode::LSTH}) {
    bool host = code == CommandCode::LSTH;
    std::multiset<std::string> seen;
    std::uint32_t position = 0;
    int pieces = 0;
    while (position != 0xFFFFFFFFu && pieces < 100) {
      Select(0);
      Exchange(Request(CommandCode::CPRS, 0, Packed("MANY       ")));
      Bytes p(20);
      PutLe32(p.data(), 10 * 32);
      std::memcpy(p.data() + 4, "***********", 11);
      p[15] = 0;
      PutLe32(p.data() + 16, static_cast<std::int32_t>(position));
      Reply piece = Exchange(Request(code, 0, p));
      ASSERT_GE(piece.payload.size(), 4u);
      position = static_cast<std::uint32_t>(GetLe32(piece.payload.data()));
      EXPECT_LE(piece.payload.size(), 4u + 10 * 32);
      for (std::size_t at = 4; at + 32 <= piece.payload.size();) {
        char name[kNameBufSize];
        UnpackName(&piece.payload[at], name);
        at += 32;
        if (!host) {
          seen.insert(name);
          continue;
        }
        ASSERT_LT(at, piece.payload.size());
        std::size_t n = piece.payload[at];
        ASSERT_LE(at + 1 + n, piece.payload.size());
        std::string hostName(piece.payload.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                             piece.payload.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
        // A name that is an 8.3 name is listed as the host holds it.
        if (hostName.rfind("Long", 0) != 0) {
          EXPECT_EQ(hostName, name);
        }
        seen.insert(hostName);
        at += 1 + n;
      }
      ++pieces;
    }
    EXPECT_EQ(seen.size(), made.size()) << Mnemonic(static_cast<std::uint8_t>(code));  // none twice
    if (host) {
      EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
    }
    EXPECT_GE(pieces, 5);
  }
}

#ifndef _WIN32
// A replaced file keeps its mode, the other names of a file with more than
// one see the new content, and a link keeps leading to the file.
TEST_F(InterpreterTest, AReplacedFileKeepsItsModeAndItsOtherNames) {
  fs::path kept = served.tmp.Write("C/KEPT.TXT", "old");
  fs::permissions(kept, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::path linked = served.tmp.Write("C/LINKED.TXT", "old");
  fs::create_hard_link(linked, served.tmp.Path() / "OUTSIDE.TXT");
  served.tmp.Write("C/TARGET.TXT", "old");
  fs::create_symlink("TARGET.TXT", served.tmp.Path() / "C/LINK.TXT");
  for (const char* target : {"KEPT.TXT", "LINKED.TXT", "LINK.TXT"}) {
    served.tmp.Write("C/NEW.$$$", std::string("new ") + target);
    Select(0);
    Bytes names(22);
    PackName(names.data(), "NEW.$$$");
    PackName(names.data() + 11, target);
    EXPECT_EQ(Exchange(Request(CommandCode::REPL, 0, names)).header.code, REPLY_ACK) << log.text;
    EXPECT_FALSE(fs::exists(served.tmp.Path() / "C/NEW.$$$"));
  }
  EXPECT_EQ(TempDir::Read(kept), "new KEPT.TXT");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::mask,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "OUTSIDE.TXT"), "new LINKED.TXT");
  EXPECT_EQ(TempDir::Read(linked), "new LINKED.TXT");
  // A link stays a link; the file it leads to takes the data.
  EXPECT_TRUE(fs::is_symlink(served.tmp.Path() / "C/LINK.TXT"));
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/TARGET.TXT"), "new LINK.TXT");
}
#endif

}  // namespace
}  // namespace comdrive
