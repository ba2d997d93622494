// The built programs, served on a pseudo-terminal pair and driven by a small
// client that speaks the frames. Each case runs against every build under
// test: the Linux program, and comdrive.exe under wine with COM3 on the pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>

#include "drives/names.h"
#include "frontend/command_line.h"
#include "wire/code_page.h"
#include "posix_testing/child_process.h"
#include "posix_testing/pty_pair.h"
#include "posix_testing/exited.h"
#include "posix_testing/server_launcher.h"
#include "support/line_client.h"
#include "support/link_harness.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace comdrive {
namespace {

using testing::Build;
using testing::Bytes;
using testing::EmulatorPort;
using testing::FreeLoopbackPort;
using testing::ChildProcess;
using testing::Header;
using testing::MsUntilExit;
using testing::Packed;
using testing::ParseReply;
using testing::PtyPair;
using testing::Reply;
using testing::Request;
using testing::ServerLauncher;
using testing::TcpPeer;
using testing::TempDir;
using testing::WithChecksum;
namespace fs = std::filesystem;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Speaks to the server over the master side of the pair.
using Client = testing::LineClient;

// The cases the Windows build cannot show, and why. Every other case runs
// on both builds; where they differ only in a system's wording, the case
// says so where it checks it.
const std::map<std::string, std::string> kNotOnWindows = {
    {"PermissionHintFitsTheDevicesOwnerAndGroup",
     "device nodes with an owner, a group and mode bits are POSIX's; a Windows port has none to hint at"},
    {"ALogThatCannotBeWrittenIsToldOnceAndServingGoesOn",
     "the log is a FIFO, a POSIX file: wine opens it for reading as well as writing, so the writer never sees "
     "its reader go"},
    {"APipeNobodyReadsIsNoLogAndHoldsNothingUp",
     "the log is a FIFO, a POSIX file: wine opens it for reading as well as writing, so it always has a reader"},
    {"ListeningBeyondThisMachineIsWarnedOfUnlessAllowed",
     "a network namespace holds the processes started in it, and wine's server, which makes the sockets of the "
     "Windows build, runs outside it; the warning's decision is shared code, and the bound address is read the "
     "same way on both builds"},
    {"AwaitDeviceServesAPortThatComesLater",
     "wine maps its COM ports onto host devices by names it reads when its server starts, so a port cannot be "
     "made to appear under a running server here; the waiting itself is shared code"},
    {"SlotsAClientLeftTakenAreToldAndFreedBySigusr1",
     "SIGUSR1 is a POSIX signal; the Windows build frees the slots by F8 only"},
    {"DataThatCannotBeStoredIsRefusedAndExplained",
     "a file size limit is a POSIX resource limit (Windows has none), and wine itself is ended by the SIGXFSZ "
     "it brings; a full disk, Windows' own case, cannot be made here without a mount"},
};

class EndToEnd : public ::testing::TestWithParam<Build> {
 protected:
  EndToEnd() : build(GetParam()) { tmp.Mkdir("C"); }
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto why = kNotOnWindows.find(name.substr(0, name.find('/')));
    if (Windows() && why != kNotOnWindows.end()) GTEST_SKIP() << why->second;
  }
  bool Windows() const { return build.Windows(); }
  std::unique_ptr<ChildProcess> Launch(const std::vector<std::string>& words, const std::string& console = "",
                                       bool notControlling = false, const std::vector<std::string>& under = {}) {
    return build.Launch(words, tmp.Path(), console, notControlling, under);
  }
  std::unique_ptr<ChildProcess> Serve(const std::string& console = "", const std::vector<std::string>& more = {}) {
    return Launch(build.ServeWords(&line, more), console);
  }
  void Stop(ChildProcess& server) { server.Signal(build.StopSignal()); }
  // What a program printed, lines ending in LF (the Windows build's C
  // library ends them in CR LF).
  static std::string Out(const ChildProcess& p) { return WithoutCr(p.Output()); }
  static std::string Err(const ChildProcess& p) { return WithoutCr(p.Errors()); }
  static std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
  }
  // The log as lines ending in LF (the Windows build ends them in CR LF).
  std::string Log() const {
    return WithoutCr(TempDir::Read(tmp.Path() / "LOG.TXT"));
  }
  // The slot an OPEN of C:\X.TXT gives (255: none).
  int OpenX(Client& client) {
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    return client.Exchange(Request(CommandCode::OPEN, 0, Packed("X       TXT"))).header.index;
  }
  // Waits until the log holds `text`, for ten seconds at most.
  void AwaitLog(const std::string& text) {
    for (int i = 0; i < 200 && Log().find(text) == std::string::npos; ++i) usleep(50 * 1000);
  }
  // A device name that names nothing on the build's system.
  std::string MissingDevice() const { return Windows() ? "COM8" : "/dev/comdrive-missing"; }
  // The first answer also tells that the server is up.
  void AwaitServer(Client& client) {
    Reply r = client.Exchange(Request(CommandCode::PING, 0, {}, 0x12, 0x34), 30000);
    ASSERT_EQ(r.header.code, REPLY_ACK);
    ASSERT_TRUE(r.checksumOk);
    ASSERT_EQ(r.header.byte1, 0x12);
    ASSERT_EQ(r.header.byte3, 0x34);
  }

  ServerLauncher build;
  TempDir tmp;
  PtyPair line;
};

INSTANTIATE_TEST_SUITE_P(Builds, EndToEnd, ::testing::ValuesIn(testing::BuildsUnderTest()),
                         [](const auto& info) { return testing::BuildName(info.param); });

TEST_P(EndToEnd, ClientSessionOverAPseudoTerminal) {
  std::string content;
  for (int i = 0; i < 40000; ++i) content += static_cast<char>(i * 31 % 251);
  tmp.Write("C/GAME.DAT", content);
  auto server = Serve();
  ASSERT_TRUE(server->Started());
  Client client{line};
  AwaitServer(client);

  ASSERT_EQ(client.Exchange(Request(CommandCode::SPRS, 0, {})).header.code, REPLY_ACK);
  Reply open = client.Exchange(Request(CommandCode::OPEN, 0, Packed("GAME    DAT")));
  ASSERT_EQ(open.header.index, 0);
  EXPECT_EQ(GetLe32(open.payload.data()), 40000);
  Reply data = client.Exchange(WithChecksum(Header(10, 0, 50000)));
  EXPECT_TRUE(data.checksumOk);
  EXPECT_TRUE(std::string(data.payload.begin(), data.payload.end()) == content);
  EXPECT_EQ(client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF})).header.code, REPLY_ACK);

  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  Reply crea = client.Exchange(Request(CommandCode::CREA, 0, Packed("SAVE    DAT")));
  ASSERT_EQ(crea.header.index, 0);
  Bytes w = Header(11, 0, 20000);
  for (int i = 0; i < 20000; ++i) w.push_back(static_cast<std::uint8_t>(i % 13));
  Reply written = client.Exchange(WithChecksum(w));
  EXPECT_EQ(written.header.code, REPLY_ACK);
  client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "C/SAVE.DAT") == std::string(w.begin() + 8, w.end()));

  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  Bytes rdir(16);
  PutLe32(rdir.data(), 1000);
  std::memcpy(rdir.data() + 4, "***********", 11);
  Reply list = client.Exchange(Request(CommandCode::RDIR, 0, rdir));
  ASSERT_EQ(list.header.length, 64);
  EXPECT_EQ(std::string(list.payload.begin(), list.payload.begin() + 11), "GAME    DAT");
  EXPECT_EQ(std::string(list.payload.begin() + 32, list.payload.begin() + 43), "SAVE    DAT");

  Bytes bad = Request(CommandCode::PING, 0, {});
  bad.back() ^= 1;
  Reply nak = client.Exchange(bad);
  EXPECT_EQ(nak.header.code, REPLY_NAK);
  EXPECT_EQ(nak.header.length, 0);

  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find("OPEN GAME.DAT (C:\\GAME.DAT) findex=0 flen=40000\n"), std::string::npos) << log;
  EXPECT_NE(log.find("CREA SAVE.DAT (C:\\SAVE.DAT) findex=0 flen=0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("RDIR C: 1000 =2 entries\n"), std::string::npos) << log;
}

// A drive is what its path names: the served folder renamed away and a new
// one made under its name, the drive follows the name (within a second),
// the log says so, and nothing more is written into the old folder.
TEST_P(EndToEnd, ADriveFollowsItsPathWhenItsFolderIsReplaced) {
  tmp.Write("C/OLD.TXT", "o");
  auto server = Serve();
  Client client{line};
  AwaitServer(client);
  auto create = [&](const char* name11) {
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    Reply crea = client.Exchange(Request(CommandCode::CREA, 0, Packed(name11)));
    ASSERT_EQ(crea.header.index, 0);
    ASSERT_EQ(client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF})).header.code, REPLY_ACK);
  };
  auto listed = [&]() {
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    Bytes rdir(16);
    PutLe32(rdir.data(), 1000);
    std::memcpy(rdir.data() + 4, "***********", 11);
    Reply list = client.Exchange(Request(CommandCode::RDIR, 0, rdir));
    std::set<std::string> names;
    for (std::size_t at = 0; at + 32 <= list.payload.size(); at += 32) {
      names.insert(std::string(list.payload.begin() + at, list.payload.begin() + at + 11));
    }
    return names;
  };
  create("FIRST   DAT");
  EXPECT_EQ(listed(), (std::set<std::string>{"OLD     TXT", "FIRST   DAT"}));
  fs::rename(tmp.Path() / "C", tmp.Path() / "C.OLD");
  tmp.Write("C/NEW.TXT", "n");
  // Looked at again at most once a second: the next listings show it.
  std::set<std::string> now;
  for (int i = 0; i < 60 && (now = listed()) != std::set<std::string>{"NEW     TXT"}; ++i) usleep(50 * 1000);
  EXPECT_EQ(now, (std::set<std::string>{"NEW     TXT"}));
  create("SECOND  DAT");
  EXPECT_TRUE(fs::exists(tmp.Path() / "C/SECOND.DAT"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "C.OLD/SECOND.DAT"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "C.OLD/FIRST.DAT"));
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  EXPECT_NE(Log().find("DRIVE C: ./C names another folder now"), std::string::npos) << Log();
}

TEST_P(EndToEnd, TerminationKeepsWhatWasWrittenToAnOpenFile) {
  auto server = Serve();
  Client client{line};
  AwaitServer(client);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  ASSERT_EQ(client.Exchange(Request(CommandCode::CREA, 0, Packed("HALF    DAT"))).header.index, 0);
  Bytes w = Header(11, 0, 3000);
  w.insert(w.end(), 3000, 'q');
  ASSERT_EQ(client.Exchange(WithChecksum(w)).header.code, REPLY_ACK);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/HALF.DAT"), std::string(3000, 'q'));
}

// Ten files a client left open: the next OPEN is told at the minimum
// report level, and SIGUSR1 closes them all so the next OPEN gets a slot.
TEST_P(EndToEnd, SlotsAClientLeftTakenAreToldAndFreedBySigusr1) {
  tmp.Write("C/X.TXT", "x");
  auto server = Serve();
  Client client{line};
  AwaitServer(client);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(OpenX(client), i);
  EXPECT_EQ(OpenX(client), 255);
  server->Signal(SIGUSR1);
  AwaitLog("CLOSE ALL FILES (10)");
  EXPECT_EQ(OpenX(client), 0);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find("OPEN error: all 10 file slots are in use (idle 0: "), std::string::npos) << log;
  EXPECT_NE(log.find("CLOSE ALL FILES (10)\n"), std::string::npos) << log;
}

// F8 closes the files a client left open, on either build.
TEST_P(EndToEnd, F8FreesTheSlotsAClientLeftTaken) {
  tmp.Write("C/X.TXT", "x");
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Serve(console.SlavePath(), {"-keys"});
  Client client{line};
  AwaitServer(client);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(OpenX(client), i);
  EXPECT_EQ(OpenX(client), 255);
  console.WriteAll({0x1b, '[', '1', '9', '~'});  // F8
  AwaitLog("CLOSE ALL FILES (10)");
  EXPECT_EQ(OpenX(client), 0);
  console.WriteAll({0x1b});
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  EXPECT_NE(Log().find("CLOSE ALL FILES (10)\n"), std::string::npos) << Log();
}

// A FIFO nobody reads, given as the log, is told at start and the server
// serves with its log on the console, rather than waiting for a reader.
TEST_P(EndToEnd, APipeNobodyReadsIsNoLogAndHoldsNothingUp) {
  ASSERT_EQ(mkfifo((tmp.Path() / "PIPE").c_str(), 0600), 0);
  std::vector<std::string> words = build.LineWords(line);
  words.insert(words.end(), {"-dC", "-oPIPE"});
  auto server = Launch(words);
  Client client{line};
  AwaitServer(client);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  EXPECT_NE(Err(*server).find("cannot open the log: PIPE: a pipe no program reads (start its reader first); logging "
                              "to the console"),
            std::string::npos)
      << Err(*server);
  EXPECT_NE(Out(*server).find("PING"), std::string::npos) << Out(*server);
}

TEST_P(EndToEnd, ALogThatCannotBeWrittenIsToldOnceAndServingGoesOn) {
  // The log is a pipe whose reader goes away.
  ASSERT_EQ(mkfifo((tmp.Path() / "PIPE").c_str(), 0600), 0);
  int reader = open((tmp.Path() / "PIPE").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::vector<std::string> words = build.LineWords(line);
  words.insert(words.end(), {"-dC", "-oPIPE"});
  auto server = Launch(words);
  Client client{line};
  AwaitServer(client);
  close(reader);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string errors = server->Errors();
  std::string reason = Windows() ? "The pipe is being closed." : "Broken pipe";
  EXPECT_NE(errors.find("cannot write the log PIPE: " + reason + "; its lines are lost from here on"), std::string::npos)
      << "[" << errors << "]" << server->Output();
  EXPECT_EQ(errors.find("cannot write the log", errors.find("cannot write the log") + 1), std::string::npos) << errors;
}

TEST_P(EndToEnd, StreamModeServesAndStillStopsOnRequest) {
  // In stream mode the port is used as it is configured and a read waits
  // as long as the device does; transfers work, and a stop request must
  // still end the server.
  tmp.Write("C/A.TXT", "stream");
  auto server = Serve("", {"-str"});
  Client client{line};
  AwaitServer(client);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  ASSERT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, Packed("A       TXT"))).header.index, 0);
  Reply data = client.Exchange(WithChecksum(Header(10, 0, 100)));
  EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), "stream");
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
}


// Keys and stop requests are acted on at once, whatever the link does: a
// wait of the link ends on them. The bound is generous for a loaded
// machine; the link's own waits (76 ms a step, 20 steps) would exceed it.
constexpr long long kPromptMs = 700;

TEST_P(EndToEnd, EscapeOnTheConsoleEndsTheServerAtOnce) {
  // Our controlling terminal in the foreground, and a terminal that is not
  // our controlling terminal (a supervisor's, or after setsid): both are read.
  for (bool notControlling : {false, true}) {
    SCOPED_TRACE(notControlling ? "not the controlling terminal" : "controlling terminal");
    PtyPair console;
    ASSERT_TRUE(console.Ok());
    auto server = Launch(build.ServeWords(&line), console.SlavePath(), notControlling);
    Client client{line};
    AwaitServer(client);
    usleep(300 * 1000);  // idle: the server sits in its wait
    console.WriteAll({0x1b});
    int status = 0;
    long long ms = MsUntilExit(*server, 10000, &status);
    EXPECT_EQ(status, 1);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, kPromptMs);
    EXPECT_TRUE(fs::exists(tmp.Path() / "LOG.TXT"));
  }
}

TEST_P(EndToEnd, StopSignalEndsAnIdleServerAtOnce) {
  auto server = Serve();
  Client client{line};
  AwaitServer(client);
  usleep(300 * 1000);
  Stop(*server);
  int status = 0;
  long long ms = MsUntilExit(*server, 10000, &status);
  EXPECT_EQ(status, 1);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, kPromptMs);
}

TEST_P(EndToEnd, KeysActWhileAReplyIsHeldByAClientThatStoppedReading) {
  // The client asks for 1 MiB and reads none of it: the server's output
  // waits for the line, and F1 and ESC still act at once.
  tmp.Write("C/BIG.DAT", std::string(1 << 20, 'z'));
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Serve(console.SlavePath(), {"-keys"});
  Client client{line};
  AwaitServer(client);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  ASSERT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, Packed("BIG     DAT"))).header.index, 0);
  ASSERT_TRUE(line.WriteAll(WithChecksum(Header(10, 0, 1 << 20))));
  usleep(500 * 1000);
  console.WriteAll({0x1b, 'O', 'P'});  // F1
  std::string log;
  auto start = std::chrono::steady_clock::now();
  long long ms = -1;
  while (ms < 0) {
    log = Log();
    auto now = std::chrono::steady_clock::now();
    if (log.find("PAUSE ON\n") != std::string::npos) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    } else if (now - start > std::chrono::seconds(10)) {
      break;
    }
    usleep(5 * 1000);
  }
  EXPECT_GE(ms, 0) << log;
  EXPECT_LT(ms, kPromptMs);
  console.WriteAll({0x1b});
  int status = 0;
  long long exitMs = MsUntilExit(*server, 10000, &status);
  std::printf("reply held: F1 acted on in %lld ms, ESC in %lld ms\n", ms, exitMs);
  EXPECT_EQ(status, 1);
  EXPECT_GE(exitMs, 0);
  EXPECT_LT(exitMs, kPromptMs);
}

TEST_P(EndToEnd, UsageTextVersionAndWrongWords) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string error;  // standard error, exactly
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"-?"}, 0, ""},
      {{"-p0"}, 2, "comdrive: -p0: no such port: -p1 to -p9 choose COM1 to COM9\n"},
      {{"-x"}, 2, "comdrive: -x: unknown option\n"},
      {{"-o", "LOG.TXT"}, 2, "comdrive: LOG.TXT: an option's value follows its letter with no space between, as in -oLOG.TXT\n"},
      {{"--device", "/dev/ttyUSB0"}, 2, "comdrive: --device: write --device=PATH, with no space\n"},
  };
  for (const Case& c : cases) {
    auto p = Launch(c.words);
    EXPECT_TRUE(Exited(build, *p, 10000, c.status)) << c.words[0];
    std::string out = Out(*p);
    EXPECT_NE(out.find("comdrive [-pM] [-bN]"), std::string::npos) << out;
    EXPECT_NE(out.find("Example: comdrive -fifo"), std::string::npos) << out;
    EXPECT_EQ(Err(*p), c.error) << c.words[0];
  }
  auto v = Launch({"--version"});
  EXPECT_TRUE(Exited(build, *v, 10000, 0));
  EXPECT_EQ(Out(*v), "comdrive " COMDRIVE_VERSION "\n");
}

TEST_P(EndToEnd, UnopenableDeviceShowsOnlyTheBanner) {
  auto p = Launch({"--device=" + MissingDevice(), "-oLOG.TXT"});
  EXPECT_TRUE(Exited(build, *p, 10000, 1));
  EXPECT_EQ(Out(*p), std::string(kBanner) +
                            "\nPort:COM1, Baud:115200, Output:LOG.TXT, FIFO:Off, CTS:On, RTS:On, STR:Off\n");
  EXPECT_TRUE(fs::exists(tmp.Path() / "LOG.TXT"));
}

// With --await-device a port that is not there yet (an adapter plugged in
// after the service started) is tried every second and served once it is.
TEST_P(EndToEnd, AwaitDeviceServesAPortThatComesLater) {
  fs::path later = tmp.Path() / "ADAPTER";
  auto server = Launch({"--device=" + later.string(), "--await-device", "-dC", "-oLOG.TXT"});
  for (int i = 0; i < 200 && Err(*server).find("trying again every second") == std::string::npos; ++i) {
    usleep(50 * 1000);
  }
  EXPECT_NE(Err(*server).find("comdrive: " + later.string() + ": cannot open: No such file or directory; "
                              "trying again every second"),
            std::string::npos)
      << Err(*server);
  fs::create_symlink(line.SlavePath(), later);
  // What came before the port was open is dropped with its stale input.
  for (int i = 0; i < 200 && Err(*server).find(" is there") == std::string::npos; ++i) usleep(50 * 1000);
  EXPECT_NE(Err(*server).find(later.string() + " is there"), std::string::npos) << Err(*server);
  Client client{line};
  AwaitServer(client);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
}

TEST_P(EndToEnd, StartUpProblemsAreExplainedOnStandardError) {
  tmp.Mkdir("ADIR");
  tmp.Write("plain.txt", "x");
  struct Case {
    std::string device;  // "" for the pair's own side
    std::vector<std::string> more;
    int status;
    std::vector<std::string> said;  // each appears on standard error
  } cases[] = {
      {MissingDevice(), {"-dC"}, 1, {MissingDevice() + ": cannot open", Windows() ? "not found" : "No such file or directory"}},
      {"ADIR", {"-dC"}, 1, {"ADIR: cannot open", Windows() ? "is a folder" : "Is a directory"}},
      {"plain.txt", {"-dC"}, 1, {"plain.txt: ", Windows() ? "not a serial port" : "Inappropriate ioctl", "-str"}},
      {"", {"-dC", "-r" + (tmp.Path() / "nowhere").string()}, -1,
       {"warning: drive slot 1 (-r" + (tmp.Path() / "nowhere").string() + ") is served empty"}},
      {"", {"-dCQ"}, -1, {"warning: drive Q: is served empty", "./Q"}},
      {"", {"-dC", "-rplain.txt"}, -1, {"warning: drive slot 1 (-rplain.txt) is served empty", "plain.txt: not a directory"}},
      {"", {"-dC", "-rQ:"}, -1, {"(-rQ:) is served empty", Windows() ? "Q:/: no such directory" : "Q:\\: a drive path"}},
      {"", {"-dC", "-b100000"}, -1, {"-b100000: not a rate of the list; the line runs at 115200 bit/s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + (c.more.empty() ? "" : " " + c.more.back()));
    std::vector<std::string> args = c.device.empty() ? build.LineWords(line) : std::vector{"--device=" + c.device};
    args.push_back("-oLOG.TXT");
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto p = Launch(args);
    if (c.status < 0) {
      // A warning only: the server starts and answers.
      Client client{line};
      AwaitServer(client);
      Stop(*p);
    }
    EXPECT_TRUE(Exited(build, *p, 10000, 1));
    for (const std::string& s : c.said) EXPECT_NE(Err(*p).find(s), std::string::npos) << Err(*p);
    std::string port = c.device.empty() && Windows() ? "COM3" : "COM1";
    EXPECT_EQ(Out(*p), std::string(kBanner) + "\nPort:" + port +
                              ", Baud:115200, Output:LOG.TXT, FIFO:Off, CTS:On, RTS:On, STR:Off\n");
  }
}

// A drive folder the server's user may not read, or reach, is said to be
// so, with the user named; the server waits for its (missing) port
// meanwhile, so the roots are looked at without a line.
TEST_P(EndToEnd, RootsTheServersUserMayNotReadAreSaidToBeSo) {
  if (Windows()) GTEST_SKIP() << "runs the server as another user of this system";
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  fs::permissions(tmp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  tmp.Mkdir("C");
  tmp.Mkdir("LOCKED/INNER");
  fs::permissions(tmp.Path() / "C", fs::perms::owner_all);
  fs::permissions(tmp.Path() / "LOCKED", fs::perms::owner_all);
  auto p = Launch({"--device=" + MissingDevice(), "--await-device", "-dC", "-rLOCKED/INNER", "-oNUL"}, "", false,
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  for (int i = 0; i < 200 && Err(*p).find("slot 1") == std::string::npos; ++i) usleep(50 * 1000);
  Stop(*p);
  EXPECT_TRUE(Exited(build, *p, 10000, 1));
  std::string user = getpwuid(65534) != nullptr ? getpwuid(65534)->pw_name : "65534";
  // With path handles the walk passes LOCKED and is refused INNER; without
  // them (the portable layer) LOCKED itself is refused: either is named.
  for (const std::string& s : {"drive C: is served empty: " + (tmp.Path() / "C").string() + ": Permission denied",
                               "drive slot 1 (-rLOCKED/INNER) is served empty: " + (tmp.Path() / "LOCKED").string(),
                               ": Permission denied (the server runs as user " + user + ")"}) {
    EXPECT_NE(Err(*p).find(s), std::string::npos) << s << "\n" << Err(*p);
  }
}

TEST_P(EndToEnd, PermissionHintFitsTheDevicesOwnerAndGroup) {
  // The server runs as nobody against a pseudo-terminal of the test's own,
  // given the owners each case needs; the terminal goes with the test.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  const group* dialout = getgrnam("dialout");
  fs::permissions(tmp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    gid_t group;
    mode_t mode;
    std::string said;
  } cases[] = {
      {0, 0600, "it belongs to root:root (crw-------), so joining a group cannot help"},
      {dialout != nullptr ? dialout->gr_gid : 0, 0660,
       dialout != nullptr ? "it belongs to root:dialout (crw-rw----): sudo usermod -aG dialout $USER" : ""},
  };
  for (const Case& c : cases) {
    if (c.said.empty()) continue;
    PtyPair device;
    ASSERT_TRUE(device.Ok());
    ASSERT_EQ(chown(device.SlavePath().c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(device.SlavePath().c_str(), c.mode), 0);
    auto p = Launch({"--device=" + device.SlavePath(), "-dC", "-oNUL"}, "", false,
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_TRUE(Exited(build, *p, 10000, 1));
    EXPECT_NE(Err(*p).find("Permission denied"), std::string::npos) << Err(*p);
    EXPECT_NE(Err(*p).find(c.said), std::string::npos) << Err(*p);
  }
}

TEST_P(EndToEnd, BusyPortAndLogAreRefusedWithTheirReasons) {
  // Another comdrive holds the port and the log: the second one says so and
  // leaves the first one's log alone.
  auto first = Serve();
  Client client{line};
  AwaitServer(client);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  auto second = Launch(build.ServeWords(&line));
  if (Windows()) {
    // wine lets a second program open a port one holds (Windows refuses
    // it: the port is opened for exclusive use), so the second server runs
    // on here; its refusal of the log is what shows.
    for (int i = 0; i < 100 && Err(*second).find("in use as the log") == std::string::npos; ++i) usleep(100 * 1000);
    Stop(*second);
  }
  EXPECT_TRUE(Exited(build, *second, 10000, 1));
  std::string errors = Err(*second);
  EXPECT_NE(errors.find("LOG.TXT: in use as the log of another comdrive"), std::string::npos) << errors;
  // The port's owner is named where the system tells it: the lock file of
  // a Linux device.
  if (!Windows()) {
    EXPECT_NE(errors.find("holds its lock"), std::string::npos) << errors;
  }
  client.Exchange(Request(CommandCode::MDIR, 0, Packed("KEPT       ")));
  Stop(*first);
  EXPECT_TRUE(Exited(build, *first, 10000, 1));
  std::string log = Log();
  EXPECT_EQ(log, "PING\nMDIR KEPT (C:\\KEPT)\n");
}

TEST_P(EndToEnd, ALineThatGoesAwayIsWaitedForAndServedAgain) {
  // The device is a link to one end of a pseudo-terminal pair; the pair
  // goes away (as an unplugged adapter does) and a new one appears under
  // the same name.
  // (On Windows the port COM3 is mapped onto the new pair.)
  auto first = std::make_unique<PtyPair>();
  fs::path device = tmp.Path() / "line";
  fs::create_symlink(first->SlavePath(), device);
  tmp.Write("C/OPEN.TXT", "o");
  std::vector<std::string> words = Windows() ? build.LineWords(*first) : std::vector{"--device=" + device.string()};
  words.insert(words.end(), {"-dC", "-oLOG.TXT"});
  auto server = Launch(words);
  {
    Client client{*first};
    AwaitServer(client);
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    ASSERT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, Packed("OPEN    TXT"))).header.index, 0);
  }
  first.reset();
  usleep(300 * 1000);
  PtyPair second;
  fs::remove(device);
  fs::create_symlink(second.SlavePath(), device);
  if (Windows()) build.LineWords(second);
  Client client{second};
  Reply r = client.Exchange(Request(CommandCode::PING, 0, {}), 1);
  for (int i = 0; i < 40 && r.header.code != REPLY_ACK; ++i) r = client.Exchange(Request(CommandCode::PING, 0, {}), 250);
  EXPECT_EQ(r.header.code, REPLY_ACK);
  // The file open before the loss was closed with it: data for its slot is
  // refused, and slot 0 is free again.
  Bytes w = Header(11, 0, 4);
  w.insert(w.end(), {'l', 'o', 's', 't'});
  EXPECT_EQ(client.Exchange(WithChecksum(w)).header.code, REPLY_NAK);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  EXPECT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, Packed("OPEN    TXT"))).header.index, 0);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find(Windows() ? "LINE LOST: COM3: " : "LINE LOST: " + device.string() + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("LINE BACK\n"), std::string::npos) << log;
  EXPECT_NE(Err(*server).find("opening it again every second"), std::string::npos) << Err(*server);
}

TEST_P(EndToEnd, AGarbledFrameCostsOneSilence) {
  // An oversized header followed by the rest of a garbled frame: after one
  // silence the server starts clean and answers, rather than reading the
  // rest as new headers and falling silent again. The silence is set
  // short here; its own length is the link's unit tests' matter.
  auto server = Serve("", {"--silence=1"});
  Client client{line};
  AwaitServer(client);
  Bytes noise = Header(static_cast<std::uint8_t>(CommandCode::RDIR), 0, 20000);
  std::uint32_t x = 12345;
  for (int i = 0; i < 64; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  ASSERT_TRUE(line.WriteAll(noise));
  // A careful client waits out the server's silence after a broken exchange.
  AwaitLog("TIMEOUT RESYNC !\n");
  Reply r = client.Exchange(Request(CommandCode::PING, 0, {}), 3000);
  EXPECT_EQ(r.header.code, REPLY_ACK);
  EXPECT_TRUE(r.checksumOk);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_EQ(log, "PING\nTIMEOUT RESYNC !\nPING\n");
}

TEST_P(EndToEnd, NoCpuWhileIdlePausedOrPastAnOversizedHeader) {
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Serve(console.SlavePath(), {"-keys"});
  Client client{line};
  AwaitServer(client);
  // A spinning loop would use the whole 2 s; a waiting one next to nothing.
  auto cpuOver2s = [&] {
    double before = server->CpuSeconds();
    usleep(2000 * 1000);
    return server->CpuSeconds() - before;
  };
  EXPECT_LT(cpuOver2s(), 0.1) << "idle";
  console.WriteAll({0x1b, 'O', 'P'});  // F1: pause
  AwaitLog("PAUSE ON\n");
  ASSERT_NE(Log().find("PAUSE ON\n"), std::string::npos);
  EXPECT_LT(cpuOver2s(), 0.1) << "paused";
  console.WriteAll({0x1b, 'O', 'P'});  // F1: on again
  AwaitLog("PAUSE OFF\n");
  ASSERT_EQ(client.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  // A header too long for the buffer: nothing moves until the resync.
  ASSERT_TRUE(line.WriteAll(Header(static_cast<std::uint8_t>(CommandCode::RDIR), 0, 20000)));
  usleep(100 * 1000);
  EXPECT_LT(cpuOver2s(), 0.1) << "past an oversized header";
  Stop(*server);
  int status = 0;
  EXPECT_LT(MsUntilExit(*server, 10000, &status), kPromptMs);
  EXPECT_EQ(status, 1);
  EXPECT_NE(Log().find("PAUSE ON\n"), std::string::npos);
}

TEST_P(EndToEnd, StreamModeOnAFileOfRandomBytesWaitsWithoutCpu) {
  // Bytes that end in the middle of a frame, or announce one too long:
  // the server waits for more that will never come, as on a quiet line.
  std::string noise;
  std::uint32_t x = 4242;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(static_cast<char>(x >> 16));
  }
  tmp.Write("capture.bin", noise);
  auto server = Launch({"--device=capture.bin", "-str", "-dC", "-oLOG.TXT"});
  // Started once its settings line is out.
  for (int i = 0; i < 600 && Out(*server).find("STR:On") == std::string::npos; ++i) usleep(50 * 1000);
  ASSERT_NE(Out(*server).find("STR:On"), std::string::npos) << Out(*server);
  double before = server->CpuSeconds();
  usleep(2000 * 1000);
  EXPECT_LT(server->CpuSeconds() - before, 0.1);
  Stop(*server);
  int status = 0;
  EXPECT_LT(MsUntilExit(*server, 10000, &status), kPromptMs);
  EXPECT_EQ(status, 1);
}

// The names an RDIR lists (directories with mask 0x10, files with 0).
std::vector<std::string> ListNames(Client& client, std::uint8_t mask) {
  Bytes rdir(16);
  PutLe32(rdir.data(), 16384);
  std::memcpy(rdir.data() + 4, "***********", 11);
  rdir[15] = mask;
  Reply list = client.Exchange(Request(CommandCode::RDIR, 0, rdir));
  std::vector<std::string> names;
  for (std::size_t at = 0; at + 32 <= list.payload.size(); at += 32) {
    char name[kNameBufSize];
    UnpackName(&list.payload[at], name);
    names.emplace_back(name);
  }
  return names;
}

Bytes PackedText(const std::string& name) {
  Bytes b(11);
  PackName(b.data(), name.c_str());
  return b;
}

TEST_P(EndToEnd, AFolderOfManyNamesWithOneStemAnswersAndStops) {
  const int n = 33000;
  for (int i = 0; i < n; ++i) tmp.Write("C/quarterly report " + std::to_string(i) + ".document", "");
  auto server = Serve();
  Client client{line};
  AwaitServer(client);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  // A name that is not there makes the server work out every alias.
  auto start = std::chrono::steady_clock::now();
  Reply missing = client.Exchange(Request(CommandCode::OPEN, 0, Packed("MISSING TXT")), 20000);
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(missing.header.index, 255);
  std::printf("OPEN of a missing name among %d: %lld ms\n", n, ms);
  EXPECT_LT(ms, 10000);  // a bound for a loaded test machine, not a goal
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  std::vector<std::string> names = ListNames(client, 0);
  ASSERT_EQ(names.size(), 512u);  // one reply's worth
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  EXPECT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, PackedText(names.back()))).header.index, 0);
  Stop(*server);
  int status = 0;
  EXPECT_LT(MsUntilExit(*server, 10000, &status), kPromptMs);
  EXPECT_EQ(status, 1);
}

// Bytes of names are characters of the client's code page, held on the
// host in UTF-8: host names the code page spells are listed as themselves
// and found as DOS sends them (upper-cased); a name it cannot spell keeps
// an ASCII alias.
TEST_P(EndToEnd, NamesAreTheClientsCodePageOnTheHost) {
  struct Seen {
    const char* host;
    const char* listed;  // nullptr: listed under an ASCII alias, opened by it
    const char* asked;   // as DOS sends it, packed
  };
  struct Round {
    const char* page;
    std::vector<Seen> seen;
  } rounds[] = {
      {"437", {{"M\xc3\xbcller.txt", "M\x81ller.txt", "M\x9ALLER  TXT"},        // Müller.txt
               {"\xce\xa9mega.txt", "\xEAmega.txt", "\xEAMEGA   TXT"},          // Ωmega.txt
               {"\xe6\x97\xa5\xe6\x9c\xac.txt", nullptr, nullptr}}},            // 日本.txt
      {"850", {{"\xc3\xa0la.txt", "\x85la.txt", "\xB7LA     TXT"},              // àla.txt
               {"\xce\xa9mega.txt", nullptr, nullptr}}},                          // no omega in 850
      {"852", {{"\xc5\x81\xc3\xb3" "d\xc5\xba.txt", "\x9D\xA2" "d\xAB.txt", "\x9D\xE0" "D\x8D    TXT"}}},  // Łódź.txt
      {"858", {{"\xe2\x82\xac" "5.txt", "\xD5" "5.txt", "\xD5" "5      TXT"}}},  // €5.txt
      {"866", {{"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xba\xd0\xb0\xd0\xb7.txt", "\x8F\xE0\xA8\xAA\xA0\xA7.txt",
                "\x8F\x90\x88\x8A\x80\x87  TXT"}}},                              // Приказ.txt
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.page);
    fs::remove_all(tmp.Path() / "C");
    tmp.Mkdir("C");
    for (const Seen& s : r.seen) tmp.Write(std::string("C/") + s.host, s.host);
    auto server = Serve("", {std::string("--codepage=") + r.page});
    Client client{line};
    AwaitServer(client);
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    std::vector<std::string> names = ListNames(client, 0);
    EXPECT_EQ(names.size(), r.seen.size());
    for (const Seen& s : r.seen) {
      SCOPED_TRACE(s.host);
      Bytes asked;
      if (s.listed) {
        EXPECT_NE(std::find(names.begin(), names.end(), s.listed), names.end());
        asked = Packed(s.asked);
      } else {
        // The alias is the one listed name no other host name accounts for.
        std::vector<std::string> aliases;
        for (const std::string& n : names) {
          bool known = false;
          for (const Seen& o : r.seen) known = known || (o.listed && n == o.listed);
          if (!known) aliases.push_back(n);
        }
        ASSERT_EQ(aliases.size(), 1u);
        for (char c : aliases[0]) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << aliases[0];
        asked = PackedText(aliases[0]);
      }
      client.Exchange(Request(CommandCode::SPRS, 0, {}));
      ASSERT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, asked)).header.index, 0) << Log();
      Reply data = client.Exchange(WithChecksum(Header(10, 0, 100)));
      EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), s.host);
      client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
    }
    Stop(*server);
    EXPECT_TRUE(Exited(build, *server, 10000, 1));
  }
}

// The host's UTF-8 of a byte of a code page, by the standard library's own
// conversion.
std::string HostCharacter(const CodePage& page, std::uint8_t byte) {
  return fs::path(std::u32string(1, page.Character(byte))).string();
}

// Every byte DOS may send in a name, capitals among them, is a file of its
// own: made and written by its bytes, stored under its character, listed
// and opened again by the same bytes. Under one code page no two bytes
// become one host file, as they would if bytes were taken for anything but
// their characters.
TEST_P(EndToEnd, EveryCharacterOfACodePageIsAFileOfItsOwn) {
  for (int number : {437, 850, 852, 858}) {
    SCOPED_TRACE(number);
    const CodePage& page = *CodePage::Find(number);
    fs::remove_all(tmp.Path() / "C");
    tmp.Mkdir("C");
    auto server = Serve("", {"--codepage=" + std::to_string(number)});
    Client client{line};
    AwaitServer(client);
    std::vector<std::uint8_t> bytes;
    for (int b = 0x80; b <= 0xFF; ++b) {
      if (page.Character(static_cast<std::uint8_t>(b)) != 0 && page.Upper(static_cast<std::uint8_t>(b)) == b) {
        bytes.push_back(static_cast<std::uint8_t>(b));
      }
    }
    ASSERT_GT(bytes.size(), 80u);
    char hex[3];
    for (std::uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      Bytes packed = Packed("X__     DAT");
      packed[1] = b;
      packed[2] = static_cast<std::uint8_t>(hex[0]);
      packed[3] = static_cast<std::uint8_t>(hex[1]);
      client.Exchange(Request(CommandCode::SPRS, 0, {}));
      ASSERT_EQ(client.Exchange(Request(CommandCode::CREA, 0, packed)).header.index, 0) << hex << Log();
      Bytes w = Header(11, 0, 1);
      w.push_back(b);
      client.Exchange(WithChecksum(w));
      client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
      std::string host = "X" + HostCharacter(page, b) + hex + ".DAT";
      EXPECT_EQ(TempDir::Read(tmp.Path() / "C" / host), std::string(1, static_cast<char>(b))) << hex;
    }
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    std::vector<std::string> names = ListNames(client, 0);
    EXPECT_EQ(names.size(), bytes.size());
    for (std::uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      std::string dos = std::string("X") + static_cast<char>(b) + hex + ".DAT";
      EXPECT_NE(std::find(names.begin(), names.end(), dos), names.end()) << hex;
      client.Exchange(Request(CommandCode::SPRS, 0, {}));
      ASSERT_EQ(client.Exchange(Request(CommandCode::OPEN, 0, PackedText(dos))).header.index, 0) << hex;
      Reply data = client.Exchange(WithChecksum(Header(10, 0, 100)));
      EXPECT_EQ(data.payload, Bytes{b}) << hex;
      client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
    }
    Stop(*server);
    EXPECT_TRUE(Exited(build, *server, 10000, 1));
  }
}

// A byte below 0x20 (NUL among them) in a new name is refused as no DOS
// name can hold it, not taken for the name's end: nothing is made.
TEST_P(EndToEnd, ControlBytesInANewNameMakeNothing) {
  tmp.Write("C/OLD.TXT", "old");
  auto server = Serve();
  Client client{line};
  AwaitServer(client);
  Bytes rnam = Packed("OLD     TXT");
  Bytes to = Packed("R\x07W     TXT");
  rnam.insert(rnam.end(), to.begin(), to.end());
  const std::pair<CommandCode, Bytes> requests[] = {
      {CommandCode::CREA, Packed("X\0Y     TXT")},
      {CommandCode::CREA, Packed("A\x01" "B     TXT")},
      {CommandCode::MDIR, Packed("D\x1F        ")},
      {CommandCode::RNAM, rnam},
  };
  for (const auto& [code, payload] : requests) {
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    Reply reply = client.Exchange(Request(code, 0, payload));
    if (code == CommandCode::CREA) {
      EXPECT_EQ(reply.header.index, 255);
    }
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.Path() / "C")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"OLD.TXT"});
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
}

TEST_P(EndToEnd, EveryHostFileIsReachableByItsListedName) {
  const char* names[] = {"LongFileName.html", "my document.txt", "archive.tar.gz", "report-2024.txt",
                         "ABCDEFGHIJ",        "a b.txt",         "notes.markdown", "Same.txt",
                         "SAME.TXT",          "r\xc3\xa9sum\xc3\xa9.txt", "readme.txt", "OK.TXT",
                         // Named as DOS and Windows name devices: listed under aliases, and
                         // opened as themselves on both builds.
                         "con",               "NUL.TXT",         "com1.log"};
  for (const char* n : names) tmp.Write(std::string("C/") + n, std::string("content of ") + n);
  tmp.Write("C/Long Directory Name/INSIDE.TXT", "inside");
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  for (int round = 0; round < 2; ++round) {
    auto server = Serve();
    Client client{line};
    AwaitServer(client);
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    std::vector<std::string> nowFiles = ListNames(client, 0);
    std::vector<std::string> nowDirs = ListNames(client, 0x10);
    ASSERT_EQ(nowFiles.size(), std::size(names) + (round == 1 ? 1 : 0));
    ASSERT_EQ(nowDirs.size(), 2u);  // "." and the long directory
    std::set<std::string> contents;
    for (const std::string& n : nowFiles) {
      client.Exchange(Request(CommandCode::SPRS, 0, {}));
      Reply open = client.Exchange(Request(CommandCode::OPEN, 0, PackedText(n)));
      ASSERT_EQ(open.header.index, 0) << n;
      Reply data = client.Exchange(WithChecksum(Header(10, 0, 1000)));
      contents.insert(std::string(data.payload.begin(), data.payload.end()));
      client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
    }
    for (const char* n : names) EXPECT_EQ(contents.count(std::string("content of ") + n), 1u) << n;
    // Into the long directory by its listed name.
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    client.Exchange(Request(CommandCode::CDIR, 0, PackedText(nowDirs[1])));
    client.Exchange(Request(CommandCode::SPRS, 0, {}));
    EXPECT_EQ(ListNames(client, 0), std::vector<std::string>{"INSIDE.TXT"});
    if (round == 0) {
      files = nowFiles;
      dirs = nowDirs;
      tmp.Write("C/LongFileName.htm", "a new sibling");
    } else {
      // After a sibling was added and a restart, the names listed before are
      // the same, each for the same file.
      for (const std::string& n : files) {
        EXPECT_NE(std::find(nowFiles.begin(), nowFiles.end(), n), nowFiles.end()) << n;
      }
      EXPECT_EQ(nowDirs, dirs);
    }
    Stop(*server);
    EXPECT_TRUE(Exited(build, *server, 10000, 1));
  }
}

// A TCP peer for the socket line: a client that connects to a listening
// server, or a listener that a connecting server reaches.

TEST_P(EndToEnd, ServesOverATcpLineOneClientAfterAnother) {
  tmp.Write("C/GAME.DAT", std::string(30000, 'g'));
  tmp.Write("C/BIG.DAT", std::string(4 << 20, 'b'));
  int port = FreeLoopbackPort();
  auto server = Launch({"--device=tcp-listen:" + std::to_string(port), "-dC", "-oLOG.TXT"});
  for (int client = 0; client < 10; ++client) {
    SCOPED_TRACE("client " + std::to_string(client));
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(port, 10000));
    // Each is served at its first request, however the one before went.
    ASSERT_EQ(peer.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
    peer.Exchange(Request(CommandCode::SPRS, 0, {}));
    if (client == 4) {
      // This one asks for 4 MiB, takes a little of it and vanishes.
      ASSERT_EQ(peer.Exchange(Request(CommandCode::OPEN, 0, Packed("BIG     DAT"))).header.index, 0);
      Bytes read = WithChecksum(Header(10, 0, 4 << 20));
      ASSERT_EQ(send(peer.fd, read.data(), read.size(), MSG_NOSIGNAL), static_cast<ssize_t>(read.size()));
      std::uint8_t some[1000];
      EXPECT_GT(recv(peer.fd, some, sizeof some, 0), 0);
      continue;
    }
    // The file a vanished client left open was closed with it: slot 0 again.
    Reply open = peer.Exchange(Request(CommandCode::OPEN, 0, Packed("GAME    DAT")));
    ASSERT_EQ(open.header.index, 0);
    Reply data = peer.Exchange(WithChecksum(Header(10, 0, 30000)));
    EXPECT_TRUE(data.checksumOk);
    EXPECT_EQ(std::string(data.payload.begin(), data.payload.end()), std::string(30000, 'g'));
    peer.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  }
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  // No port setting was given, so there is nothing to say of them.
  EXPECT_EQ(Err(*server).find("does not apply"), std::string::npos) << Err(*server);
  // A client closing its end is no fault: nothing on standard error, no
  // lost line in the log at the starting report level. The one that
  // vanished with data unread reset its connection (or, as the system saw
  // it, closed it): at most that one is a lost line.
  std::string err = Err(*server);
  EXPECT_EQ(err.find("hung up"), std::string::npos) << err;
  std::string log = Log();
  EXPECT_EQ(log.find("LINE LOST"), log.rfind("LINE LOST")) << log;
  EXPECT_EQ(log.find("TIMEOUT RESYNC"), std::string::npos) << log;
}

TEST_P(EndToEnd, AResyncKeepsATcpClientConnected) {
  int port = FreeLoopbackPort();
  auto server = Launch({"--device=tcp-listen:" + std::to_string(port), "-dC", "-oLOG.TXT", "--silence=1"});
  TcpPeer peer;
  ASSERT_TRUE(peer.Connect(port, 10000));
  ASSERT_EQ(peer.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  // A header too long for the buffer, then silence: the line starts over,
  // and the client is still connected and served.
  Bytes oversized = Header(static_cast<std::uint8_t>(CommandCode::RDIR), 0, 20000);
  ASSERT_EQ(send(peer.fd, oversized.data(), oversized.size(), MSG_NOSIGNAL), static_cast<ssize_t>(oversized.size()));
  AwaitLog("TIMEOUT RESYNC !\n");
  EXPECT_EQ(peer.Exchange(Request(CommandCode::PING, 0, {}), 3000).header.code, REPLY_ACK);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_EQ(log, "PING\nTIMEOUT RESYNC !\nPING\n");
}


// A listening line serves one client; a second connection meanwhile is
// closed at once without a byte, told in the log at report level ALL and
// on standard error once a minute at most; the next client is served
// once the first has gone.
TEST_P(EndToEnd, ATcpLineServesOneClientAndTurnsTheOthersAway) {
  int port = FreeLoopbackPort();
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Launch({"--device=tcp-listen:" + std::to_string(port), "-dC", "-oLOG.TXT", "-keys"},
                       console.SlavePath());
  TcpPeer first;
  ASSERT_TRUE(first.Connect(port, 30000));
  ASSERT_EQ(first.Exchange(Request(CommandCode::PING, 0, {}), 30000).header.code, REPLY_ACK);
  console.WriteAll({0x1b, '[', '1', '7', '~'});  // F6: report level ALL
  AwaitLog("REPORT ALL");
  for (int i = 0; i < 2; ++i) {
    TcpPeer other;
    ASSERT_TRUE(other.Connect(port, 5000));
    EXPECT_TRUE(other.TurnedAway(Request(CommandCode::PING, 0, {}))) << i;
  }
  // The client served all along is still served.
  EXPECT_EQ(first.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  first.Close();
  TcpPeer next;
  ASSERT_TRUE(next.Connect(port, 5000));
  EXPECT_EQ(next.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  console.WriteAll({0x1b});
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  // Each line counts the connections closed since the one before.
  int busy = 0;
  const std::string kBusy = "LINE BUSY: closed a connection from 127.0.0.1:";
  for (std::size_t at = log.find(kBusy); at != std::string::npos; at = log.find(kBusy, at + 1)) {
    std::size_t count = log.find(" (", at);
    std::size_t end = log.find('\n', at);
    ASSERT_LT(count, end) << log;
    busy += std::atoi(log.c_str() + count + 2);
    const std::string kWhy = "): another client is served\n";
    EXPECT_EQ(log.compare(log.find(')', count), kWhy.size(), kWhy), 0) << log;
  }
  EXPECT_EQ(busy, 2) << log;
  // Only the PINGs of the served clients were carried out.
  EXPECT_EQ(Occurrences(log, "PING\n"), 3) << log;
  std::string err = Err(*server);
  std::string told = ": the line is busy with another client";
  std::size_t at = err.find(told);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(told, at + 1), std::string::npos) << err;
}

// --allow: a connection from an address it leaves out is closed at once
// and logged at every report level; one it names is served.
TEST_P(EndToEnd, AllowLetsInOnlyTheAddressesItNames) {
  int port = FreeLoopbackPort();
  auto server = Launch({"--device=tcp-listen:127.0.0.1:" + std::to_string(port), "--allow=127.0.0.2/32,::1", "-dC",
                        "-oLOG.TXT"});
  TcpPeer allowed;
  ASSERT_TRUE(allowed.Connect(port, 30000, "127.0.0.2"));
  ASSERT_EQ(allowed.Exchange(Request(CommandCode::PING, 0, {}), 30000).header.code, REPLY_ACK);
  allowed.Close();
  TcpPeer outsider;
  ASSERT_TRUE(outsider.Connect(port, 5000, "127.0.0.3"));
  EXPECT_TRUE(outsider.TurnedAway(Request(CommandCode::PING, 0, {})));
  AwaitLog("LINE REFUSED");
  TcpPeer again;
  ASSERT_TRUE(again.Connect(port, 5000, "127.0.0.2"));
  EXPECT_EQ(again.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find("LINE REFUSED: closed a connection from 127.0.0.3:"), std::string::npos) << log;
  EXPECT_NE(log.find("): its address is not allowed\n"), std::string::npos) << log;
  EXPECT_EQ(Occurrences(log, "PING\n"), 2) << log;
  std::string err = Err(*server);
  EXPECT_NE(err.find(": closed a connection from 127.0.0.3:"), std::string::npos) << err;
  EXPECT_NE(err.find("its address is not allowed by --allow"), std::string::npos) << err;
  EXPECT_EQ(err.find("warning"), std::string::npos) << err;
}

// A client gone without a word (here: its socket drops every segment, so
// the server's keepalive probes go unanswered) is a lost line once the
// probes give up, shortened here by the test-only setting; the next
// client is served.
TEST_P(EndToEnd, APeerGoneWithoutAWordIsALostLine) {
  int port = FreeLoopbackPort();
  auto server = Launch({"--device=tcp-listen:" + std::to_string(port), "-dC", "-oLOG.TXT"}, "", false,
                       {"/usr/bin/env", "COMDRIVE_TEST_KEEPALIVE=2"});
  TcpPeer vanished;
  ASSERT_TRUE(vanished.Connect(port, 30000));
  ASSERT_EQ(vanished.Exchange(Request(CommandCode::PING, 0, {}), 30000).header.code, REPLY_ACK);
  sock_filter dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  sock_fprog program{1, dropAll};
  ASSERT_EQ(setsockopt(vanished.fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 600 && Log().find("LINE LOST") == std::string::npos; ++i) usleep(50 * 1000);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_NE(Log().find("LINE LOST"), std::string::npos) << Log();
  EXPECT_GE(waited, std::chrono::seconds(2));
  TcpPeer next;
  ASSERT_TRUE(next.Connect(port, 5000));
  EXPECT_EQ(next.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  EXPECT_NE(Err(*server).find("; waiting for the next client"), std::string::npos) << Err(*server);
}

// A line that takes connections from beyond this machine is warned of at
// start unless --allow limits it. Run in a network namespace of the
// test's own, where the only network is its loopback.
TEST_P(EndToEnd, ListeningBeyondThisMachineIsWarnedOfUnlessAllowed) {
  int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  if (unshare(CLONE_NEWNET) != 0) {
    close(home);
    GTEST_SKIP() << "no network namespace of our own here: " << std::strerror(errno);
  }
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  EXPECT_EQ(ioctl(s, SIOCSIFFLAGS, &lo), 0);
  close(s);
  int port = FreeLoopbackPort();
  std::string warning = "takes connections from beyond this machine: anyone who reaches the port can read and "
                        "change the drives; --allow=ADDR[/BITS] limits who may connect";
  for (bool allow : {false, true}) {
    std::vector<std::string> words{"--device=tcp-listen:0.0.0.0:" + std::to_string(port), "-dC", "-oLOG.TXT"};
    if (allow) words.push_back("--allow=127.0.0.0/8");
    auto server = Launch(words);
    TcpPeer peer;
    ASSERT_TRUE(peer.Connect(port, 30000));
    EXPECT_EQ(peer.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
    Stop(*server);
    EXPECT_TRUE(Exited(build, *server, 10000, 1));
    EXPECT_EQ(Err(*server).find(warning) != std::string::npos, !allow) << Err(*server);
  }
  EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
  close(home);
}

// --ports lists the ports of the machine it runs on and ends with status
// 0: on Linux whatever this machine has (the listing itself is pinned
// against a tree of the test's own in the platform tests); under wine the
// ports wine maps, COM3 among them.
TEST_P(EndToEnd, PortsAreListedOneALine) {
  auto lister = Launch({"--ports"});
  ASSERT_EQ(lister->Wait(30000), 0) << Err(*lister);
  std::string out = Out(*lister);
  EXPECT_EQ(Err(*lister), "");
  if (out == "no serial ports found\n") return;
  ASSERT_EQ(out.rfind("DEVICE ", 0), 0u) << out;
  std::size_t line = out.find('\n') + 1;
  ASSERT_LT(line, out.size()) << out;
  for (; line < out.size(); line = out.find('\n', line) + 1) {
    EXPECT_EQ(out.compare(line, Windows() ? 3 : 5, Windows() ? "COM" : "/dev/"), 0) << out;
  }
  if (Windows()) {
    EXPECT_NE(out.find("\nCOM3 "), std::string::npos) << out;
  }
}

// Bytes framed as DOSBox's null-modem and Telnet both frame them: a data
// 0xFF doubled.
Bytes Doubled(const Bytes& data) {
  Bytes out;
  for (std::uint8_t b : data) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0xFF);
  }
  return out;
}

// Sends `request` framed and reads one reply, unframing it; `wire` gets the
// bytes as they came.
Reply FramedExchange(int fd, const Bytes& request, Bytes& wire, bool doubleOut = true) {
  Bytes framed = doubleOut ? Doubled(request) : request;
  wire.clear();
  if (send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size())) return Reply{};
  Bytes data;
  Reply r;
  for (int i = 0; i < 100 && !DecodeFrame(data.data(), data.size(), r); ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    std::uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return Reply{};
    wire.insert(wire.end(), buf, buf + n);
    // FF FF is a data 0xFF; a Telnet answer (FF, a command, an option) is
    // passed over.
    data.clear();
    for (std::size_t k = 0; k < wire.size(); ++k) {
      if (wire[k] == 0xFF && k + 1 < wire.size()) {
        ++k;
        if (wire[k] != 0xFF) {
          k += wire[k] >= 0xFB ? 1 : 0;
          continue;
        }
      }
      data.push_back(wire[k]);
    }
  }
  return r;
}

// DOSBox's null-modem with its default settings: the greeting and modem
// lines are taken off, every 0xFF both ways doubled; the framing is found
// by the first bytes and told at report level ALL, the peer's lines by F7.
TEST_P(EndToEnd, ADOSBoxNullModemIsUnderstoodInItsOwnFraming) {
  tmp.Write("C/X.TXT", "x");
  int port = FreeLoopbackPort();
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Launch({"--device=tcp-listen:" + std::to_string(port), "-dC", "-oLOG.TXT", "-keys"},
                       console.SlavePath());
  console.WriteAll({0x1b, '[', '1', '7', '~'});  // F6: report level ALL
  TcpPeer peer;
  ASSERT_TRUE(peer.Connect(port, 30000));
  AwaitLog("REPORT ALL");
  Bytes greeting{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  ASSERT_EQ(send(peer.fd, greeting.data(), greeting.size(), 0), 6);
  Bytes wire;
  ASSERT_EQ(FramedExchange(peer.fd, Request(CommandCode::PING, 0, {}), wire).header.code, REPLY_ACK);
  Bytes lines{0xFF, 0x03};
  ASSERT_EQ(send(peer.fd, lines.data(), lines.size(), 0), 2);
  FramedExchange(peer.fd, Request(CommandCode::SPRS, 0, {}), wire);
  // No such file: slot 255, a 0xFF in the reply's header.
  Reply missing = FramedExchange(peer.fd, Request(CommandCode::OPEN, 0, Packed("NONE    TXT")), wire);
  EXPECT_EQ(missing.header.index, 255);
  const Bytes doubled{0xFF, 0xFF};
  EXPECT_NE(std::search(wire.begin(), wire.end(), doubled.begin(), doubled.end()), wire.end());
  FramedExchange(peer.fd, Request(CommandCode::SPRS, 0, {}), wire);
  Reply open = FramedExchange(peer.fd, Request(CommandCode::OPEN, 0, Packed("X       TXT")), wire);
  ASSERT_EQ(open.header.index, 0) << Log();
  // CLOS with the stamp of four 0xFF bytes: eight on the wire.
  EXPECT_EQ(FramedExchange(peer.fd, Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}), wire).header.code,
            REPLY_ACK);
  console.WriteAll({0x1b, '[', '1', '8', '~'});  // F7: line status
  AwaitLog("PEER:");
  console.WriteAll({0x1b});
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find("LINE FRAMING: DOSBox null-modem framing, known by the peer's first bytes\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("PEER: modem lines 03\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("RESYNC"), std::string::npos) << log;
}

// An emulator's Telnet line as QEMU's -serial telnet: behaves: it opens
// with its negotiation, then sends the guest's bytes as they are (a 0xFF
// not doubled) and undoes the doubling of what it is sent. Recognised by
// its opening alone; a frame holding 0xFF crosses both ways.
TEST_P(EndToEnd, AnEmulatorsTelnetLineIsRecognisedAndServed) {
  tmp.Write("C/FF.BIN", std::string(5, static_cast<char>(0xFF)));
  EmulatorPort emulator;
  ASSERT_GE(emulator.fd, 0);
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Launch({emulator.Device(), "-dC", "-oLOG.TXT", "-keys"}, console.SlavePath());
  TcpPeer peer;
  peer.fd = emulator.Accept(30000);
  ASSERT_GE(peer.fd, 0);
  console.WriteAll({0x1b, '[', '1', '7', '~'});  // F6: report level ALL
  AwaitLog("REPORT ALL");
  Bytes opening{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x00};  // WILL ECHO, WILL SGA, DO BINARY
  ASSERT_EQ(send(peer.fd, opening.data(), opening.size(), 0), static_cast<ssize_t>(opening.size()));
  Bytes wire;
  ASSERT_EQ(FramedExchange(peer.fd, Request(CommandCode::SPRS, 0, {}), wire, false).header.code, REPLY_ACK);
  // Only what the opening offered is answered: DONT ECHO, DONT SGA, WILL BINARY.
  Bytes answers{0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x03, 0xFF, 0xFB, 0x00};
  ASSERT_GE(wire.size(), answers.size());
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<long>(answers.size())), answers);
  Bytes name{'F', 'F', ' ', ' ', ' ', ' ', ' ', ' ', 'B', 'I', 'N'};
  ASSERT_EQ(FramedExchange(peer.fd, Request(CommandCode::OPEN, 0, name), wire, false).header.index, 0);
  Reply data = FramedExchange(peer.fd, WithChecksum(Header(10, 0, 5)), wire, false);
  EXPECT_EQ(data.payload, Bytes(5, 0xFF));
  EXPECT_TRUE(data.checksumOk);
  // The guest's CLOS without a date: four 0xFF bytes as the guest wrote them.
  EXPECT_EQ(FramedExchange(peer.fd, Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}), wire, false).header.code,
            REPLY_ACK);
  console.WriteAll({0x1b});
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find("LINE FRAMING: emulator Telnet framing"), std::string::npos) << log;
  EXPECT_EQ(log.find("RESYNC"), std::string::npos) << log;
}

// A true Telnet serial server (ser2net, RFC 2217) chosen by its word on a
// line comdrive connects to: binary mode asked for, every other option
// refused, IAC doubled; a clean close is the end of a session, told at
// report level ALL, and the line is connected to again without a word.
TEST_P(EndToEnd, ATelnetSerialServerIsAnsweredAndServed) {
  EmulatorPort emulator;
  ASSERT_GE(emulator.fd, 0);
  PtyPair console;
  ASSERT_TRUE(console.Ok());
  auto server = Launch({emulator.Device() + ",rfc2217", "-dC", "-oLOG.TXT", "-keys"}, console.SlavePath());
  TcpPeer peer;
  peer.fd = emulator.Accept(30000);
  ASSERT_GE(peer.fd, 0);
  Bytes offer{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03};  // WILL ECHO, WILL SUPPRESS-GO-AHEAD
  ASSERT_EQ(send(peer.fd, offer.data(), offer.size(), 0), 6);
  Bytes wire;
  ASSERT_EQ(FramedExchange(peer.fd, Request(CommandCode::PING, 0, {}), wire).header.code, REPLY_ACK);
  // Before the reply: DO BINARY, WILL BINARY, DONT ECHO, DONT SUPPRESS-GO-AHEAD.
  Bytes answers{0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFE, 0x01, 0xFF, 0xFE, 0x03};
  ASSERT_GE(wire.size(), answers.size());
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<long>(answers.size())), answers);
  console.WriteAll({0x1b, '[', '1', '7', '~'});  // F6: report level ALL
  AwaitLog("REPORT ALL");
  peer.Close();
  TcpPeer again;
  again.fd = emulator.Accept(30000);
  ASSERT_GE(again.fd, 0);
  EXPECT_EQ(FramedExchange(again.fd, Request(CommandCode::PING, 0, {}), wire).header.code, REPLY_ACK);
  console.WriteAll({0x1b});
  EXPECT_TRUE(Exited(build, *server, 10000, 1));
  std::string log = Log();
  EXPECT_NE(log.find("LINE CLOSED: the peer closed the connection\nLINE BACK\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("LINE LOST"), std::string::npos) << log;
  std::string err = Err(*server);
  EXPECT_EQ(err.find("hung up"), std::string::npos) << err;
  EXPECT_EQ(err.find("is back"), std::string::npos) << err;
}

TEST_P(EndToEnd, ConnectsToAnEmulatorsSerialServer) {
  {
    EmulatorPort emulator;
    ASSERT_GE(emulator.fd, 0);
    auto server = Launch({emulator.Device(), "-dC", "-oLOG.TXT"});
    TcpPeer peer;
    peer.fd = emulator.Accept(30000);
    ASSERT_GE(peer.fd, 0);
    EXPECT_EQ(peer.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
    Stop(*server);
    EXPECT_TRUE(Exited(build, *server, 10000, 1));
  }
  // Nothing listens yet (the port is bound, so a connection is refused):
  // the server says so once and tries every second until the emulator is
  // there.
  EmulatorPort emulator;
  ASSERT_GE(emulator.fd, 0);
  auto early = Launch({emulator.Device(), "-dC", "-oLOG.TXT"});
  // Winsock's words for a refused connection are its own.
  std::string refused = Windows() ? "refused" : "Connection refused";
  for (int i = 0; i < 600 && Err(*early).find(refused) == std::string::npos; ++i) usleep(50 * 1000);
  TcpPeer late;
  late.fd = emulator.Accept();
  ASSERT_GE(late.fd, 0);
  EXPECT_EQ(late.Exchange(Request(CommandCode::PING, 0, {})).header.code, REPLY_ACK);
  Stop(*early);
  EXPECT_TRUE(Exited(build, *early, 10000, 1));
  std::string err = Err(*early);
  EXPECT_NE(err.find(refused), std::string::npos) << err;
  EXPECT_NE(err.find("; trying again every second"), std::string::npos) << err;
  EXPECT_EQ(err.find("trying again"), err.rfind("trying again")) << err;  // said once
}

TEST_P(EndToEnd, DataThatCannotBeStoredIsRefusedAndExplained) {
  // The server runs under a file size limit of 40,000 bytes, as on a disk
  // that fills up: what does not fit is refused, never acknowledged.
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  auto server = Launch(build.ServeWords(&line), "", false, {"/usr/bin/prlimit", "--fsize=40000"});
  Client client{line};
  AwaitServer(client);
  client.Exchange(Request(CommandCode::SPRS, 0, {}));
  ASSERT_EQ(client.Exchange(Request(CommandCode::CREA, 0, Packed("FULL    DAT"))).header.index, 0);
  std::vector<std::uint8_t> codes;
  for (int i = 0; i < 4; ++i) {
    Bytes w = Header(11, 0, 16384);
    w.insert(w.end(), 16384, static_cast<std::uint8_t>('a' + i));
    codes.push_back(client.Exchange(WithChecksum(w)).header.code);
  }
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{REPLY_ACK, REPLY_ACK, REPLY_NAK, REPLY_NAK}));
  client.Exchange(Request(CommandCode::CLOS, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/FULL.DAT").substr(0, 32768), std::string(16384, 'a') + std::string(16384, 'b'));
  Stop(*server);
  EXPECT_TRUE(Exited(build, *server, 10000, 1));  // the limit ended no write with a signal
  std::string log = Log();
  EXPECT_NE(log.find("WRIT error: C:\\FULL.DAT: File too large\n"), std::string::npos) << log;
}

TEST_P(EndToEnd, OverlongRootIsRefused) {
  auto p = Launch({"-r" + std::string(130, 'x')});
  EXPECT_TRUE(Exited(build, *p, 10000, 2));
  EXPECT_NE(Err(*p).find("123"), std::string::npos);
  EXPECT_EQ(Out(*p), "");
}

}  // namespace
}  // namespace comdrive
