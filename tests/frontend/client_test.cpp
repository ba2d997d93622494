// comdrive-client against the real server (each build under test): two
// pseudo-terminal pairs joined by a relay, the server on one, the client on
// the other.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "posix_testing/child_process.h"
#include "posix_testing/pty_pair.h"
#include "posix_testing/relay.h"
#include "posix_testing/exited.h"
#include "posix_testing/server_launcher.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace comdrive {
namespace {

using testing::Build;
using testing::ChildProcess;
using testing::PtyPair;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string kClient = testing::LinuxProgram("COMDRIVE_TEST_CLIENT", COMDRIVE_CLIENT);

// The client against one build of the server.
class AgainstEachBuild : public ::testing::TestWithParam<Build> {
 protected:
  // The server on `line`, drive C in `dir`, up once it answers the client
  // on `clientDevice`; `more` words after drive and log.
  std::unique_ptr<ChildProcess> Serve(const PtyPair& line, const fs::path& dir, const std::string& clientDevice,
                                      const std::vector<std::string>& more = {}) {
    auto server = build.Launch(build.ServeWords(&line, more), dir);
    AwaitServer(clientDevice, more);
    return server;
  }
  // wine takes a while to start a program: the client asks until it answers.
  void AwaitServer(const std::string& clientDevice, const std::vector<std::string>& serverWords = {}) {
    std::vector<std::string> args{"--timeout=1", clientDevice, "ping"};
    for (const std::string& w : serverWords) {
      if (w == "-nocts") args.insert(args.begin(), "--nocts");
      if (w == "-norts") args.insert(args.begin(), "--norts");
    }
    int status = -1;
    for (int i = 0; i < 30 && status != 0; ++i) {
      ChildProcess c(kClient, args, fs::temp_directory_path().string());
      status = c.Wait(20000);
    }
    ASSERT_EQ(status, 0) << "the server did not answer";
  }
  void Stop(ChildProcess& server) {
    server.Signal(build.StopSignal());
    server.Wait(10000);
  }

  testing::ServerLauncher build{GetParam()};
};

std::string BuildName(const ::testing::TestParamInfo<Build>& info) { return testing::BuildName(info.param); }

class ClientTest : public AgainstEachBuild {
 protected:
  ClientTest() {
    tmp.Mkdir("srv/C");
    tmp.Mkdir("here");
    relay = std::make_unique<testing::ThrottledRelay>(serverLine.MasterFd(), clientLine.MasterFd(), 1e12);
    server = Serve(serverLine, tmp.Path() / "srv", clientLine.SlavePath());
  }
  ~ClientTest() override { Stop(*server); }
  struct Result {
    int status;
    std::string out;
    std::string err;
  };
  Result Client(std::vector<std::string> args) {
    args.insert(args.begin(), clientLine.SlavePath());
    ChildProcess c(kClient, args, (tmp.Path() / "here").string());
    int status = c.Wait(60000);
    return Result{status, c.Output(), c.Errors()};
  }

  TempDir tmp;
  PtyPair serverLine;
  PtyPair clientLine;
  std::unique_ptr<testing::ThrottledRelay> relay;
  std::unique_ptr<ChildProcess> server;
};

INSTANTIATE_TEST_SUITE_P(Builds, ClientTest, ::testing::ValuesIn(testing::BuildsUnderTest()), BuildName);

TEST_P(ClientTest, FilesBothWaysByDriveLetterAndPath) {
  std::string big;
  for (int i = 0; i < 70000; ++i) big += static_cast<char>(i * 7 % 251);
  tmp.Write("srv/C/DOCS/README.TXT", "read me\r\n");
  tmp.Write("srv/C/DOCS/Big Data File.bin", big);
  fs::last_write_time(tmp.Path() / "srv/C/DOCS/README.TXT", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  ASSERT_EQ(Client({"ping"}).status, 0);

  Result ls = Client({"ls", "C:\\DOCS"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_NE(ls.out.find("README.TXT"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("70000"), std::string::npos) << ls.out;
  // The long name is listed by its alias (the Windows build's comes from
  // the file system), which reaches the file.
  std::size_t at = ls.out.rfind('\n', ls.out.find(" 70000 "));
  at = at == std::string::npos ? 0 : at + 1;
  std::string alias = ls.out.substr(at, ls.out.find(' ', at) - at);
  ASSERT_NE(alias.find('~'), std::string::npos) << ls.out;
  Result get = Client({"get", "C:/DOCS/" + alias, "big.bin"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/big.bin"), big);
  ASSERT_EQ(Client({"get", "c:\\docs\\readme.txt"}).status, 0);
  // The copy keeps the date, to the FAT format's two seconds.
  auto remote = fs::last_write_time(tmp.Path() / "srv/C/DOCS/README.TXT");
  auto local = fs::last_write_time(tmp.Path() / "here/README.TXT");
  EXPECT_LE(std::chrono::abs(remote - local), std::chrono::seconds(2));
  EXPECT_EQ(Client({"cat", "C:\\DOCS\\README.TXT"}).out, "read me\r\n");

  tmp.Write("here/up.txt", "uploaded");
  fs::last_write_time(tmp.Path() / "here/up.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  Result put = Client({"put", "up.txt", "C:\\DOCS\\UP.TXT"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/DOCS/UP.TXT"), "uploaded");
  EXPECT_LE(std::chrono::abs(fs::last_write_time(tmp.Path() / "srv/C/DOCS/UP.TXT") -
                             fs::last_write_time(tmp.Path() / "here/up.txt")),
            std::chrono::seconds(2));
}

TEST_P(ClientTest, MaintenanceAndEveryFailureSaysWhy) {
  // What the server is and serves, as it tells it.
  Result info = Client({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  for (const char* line : {"server: comdrive " COMDRIVE_VERSION "\n", "code page: 437\n", "\ndrive 0: C:, served\n",
                           "client: comdrive-client " COMDRIVE_VERSION ", code page 437"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
  }
  tmp.Write("srv/C/OLD.TXT", "o");
  tmp.Write("srv/C/PLAIN.TXT", "p");
  EXPECT_EQ(Client({"mkdir", "C:\\NEWDIR"}).status, 0);
  EXPECT_TRUE(fs::is_directory(tmp.Path() / "srv/C/NEWDIR"));
  EXPECT_EQ(Client({"mv", "C:\\OLD.TXT", "NEW.TXT"}).status, 0);
  EXPECT_TRUE(fs::exists(tmp.Path() / "srv/C/NEW.TXT"));
  EXPECT_EQ(Client({"rm", "C:\\NEW.TXT"}).status, 0);
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/NEW.TXT"));
  tmp.Mkdir("srv/C/EMPTY");
  EXPECT_EQ(Client({"rmdir", "C:\\EMPTY"}).status, 0);
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/EMPTY"));
  tmp.Write("srv/C/FULL/IN.TXT", "i");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"get", "C:\\NONE.TXT"}, "not found"},
      {{"rm", "C:\\NONE.TXT"}, "not found"},
      {{"rm", "C:\\NEWDIR"}, "is a directory"},
      {{"mv", "C:\\NONE.TXT", "X.TXT"}, "not found"},
      {{"ls", "Q:\\"}, "serves no drive Q:"},
      {{"put", "missing.txt", "C:\\M.TXT"}, "missing.txt: no such file"},
      {{"put", "../srv/C/NEWDIR", "C:\\X"}, "is a directory (put -r copies a tree)"},
      {{"mkdir", "C:\\NEWDIR"}, "C:\\NEWDIR: exists already"},
      {{"ls", "C:\\NOWHERE"}, "C:\\NOWHERE: not found"},
      {{"ls", "C:\\PLAIN.TXT"}, "C:\\PLAIN.TXT: not a directory"},
      {{"get", "-r", "C:\\NOWHERE", "nowhere"}, "C:\\NOWHERE: not found"},
      {{"rmdir", "C:\\FULL"}, "C:\\FULL: not empty (1 entry, such as IN.TXT); not removed"},
      {{"rmdir", "C:\\PLAIN.TXT"}, "C:\\PLAIN.TXT: not a directory"},
      {{"rmdir", "C:\\NOWHERE"}, "C:\\NOWHERE: not found"},
      {{"rmdir", "C:\\"}, "a drive's root is never removed"},
  };
  for (const Case& c : cases) {
    Result r = Client(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_P(ClientTest, WholeFoldersPastTheListingBudgetAndNamesInAnyCase) {
  // 600 files, lower case: more than one listing of 512 entries holds.
  for (int i = 0; i < 600; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "srv/C/MANY/f%04d.dat", i);
    tmp.Write(name, std::to_string(i));
  }
  tmp.Write("srv/C/MANY/README.txt", "mixed case");
  Result get = Client({"get", "-r", "C:\\MANY", "many"});
  ASSERT_EQ(get.status, 0) << get.err;
  int copied = 0;
  for (const auto& e : fs::directory_iterator(tmp.Path() / "here/many")) copied += e.is_regular_file();
  EXPECT_EQ(copied, 601);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/many/f0599.dat"), "599");
  // Every verb on a name listed in lower or mixed case.
  EXPECT_EQ(Client({"get", "C:\\MANY\\README.txt", "r.txt"}).status, 0);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/r.txt"), "mixed case");
  EXPECT_EQ(Client({"mv", "C:\\MANY\\f0001.dat", "ONE.DAT"}).status, 0);
  EXPECT_TRUE(fs::exists(tmp.Path() / "srv/C/MANY/ONE.DAT"));
  EXPECT_EQ(Client({"rm", "C:\\MANY\\f0002.dat"}).status, 0);
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/MANY/f0002.dat"));
}

TEST_P(ClientTest, NamesTheServerCannotTakeAreRefusedBeforeAnythingIsSent) {
  tmp.Write("srv/C/SHORT.TXT", "s");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"mkdir", "C:\\Very Long Directory"}, "is no 8.3 name"},
      {{"mkdir", "C:\\\xe6\x97\xa5\xe6\x9c\xac"}, "a character the DOS code page 437 (--codepage) cannot spell"},
      {{"mv", "C:\\SHORT.TXT", "Long Name File.dat"}, "is no 8.3 name"},
      {{"mv", "C:\\SHORT.TXT", "NEWDIR\\SHORT.TXT"}, "C:\\NEWDIR: no such folder"},
      {{"mv", "C:\\SHORT.TXT", "NEWDIR/SHORT.TXT"}, "C:\\NEWDIR: no such folder"},
  };
  for (const Case& c : cases) {
    Result r = Client(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.Path() / "srv/C")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"SHORT.TXT"});
  // A lower-case name the server keeps as it is: done, and said so.
  EXPECT_EQ(Client({"mkdir", "C:\\newdir2"}).status, 0);
  EXPECT_EQ(Client({"mv", "C:\\SHORT.TXT", "short2.txt"}).status, 0);
  EXPECT_TRUE(fs::exists(tmp.Path() / "srv/C/short2.txt"));

  // Case twins in a tree, and a name the server lists for a longer one:
  // none of them is written, the rest is, and the command fails.
  tmp.Write("srv/C/UP/Long Name File.dat", "long");
  Result ls = Client({"ls", "C:\\UP"});
  std::size_t tilde = ls.out.find('~');
  ASSERT_NE(tilde, std::string::npos) << ls.out;
  std::size_t from = ls.out.find_last_of(" \n", tilde) + 1;
  std::string alias = ls.out.substr(from, ls.out.find_first_of(" \n", tilde) - from);
  tmp.Write("here/up/" + alias, "short");
  tmp.Write("here/up/README.txt", "one");
  tmp.Write("here/up/readme.TXT", "two");
  tmp.Write("here/up/OTHER.TXT", "other");
  Result put = Client({"put", "-r", "up", "C:\\UP"});
  EXPECT_EQ(put.status, 1);
  EXPECT_NE(put.err.find("would be one name on the server"), std::string::npos) << put.err;
  EXPECT_NE(put.err.find(alias + " is listed on the server and may stand for a longer name"), std::string::npos)
      << put.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/UP/Long Name File.dat"), "long");
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/UP" / alias));
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/UP/OTHER.TXT"), "other");
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/UP/README.txt"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/UP/readme.TXT"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "srv/C/UP/README.TXT"));
}

// The client through a relay of the case's choosing.
class ClientCheck : public AgainstEachBuild {
 protected:
  ClientCheck() {
    tmp.Mkdir("srv/C");
    tmp.Mkdir("here");
  }
  ~ClientCheck() override {
    if (server) Stop(*server);
  }
  // The server, found up through a clean line.
  void Start() {
    Through<testing::ThrottledRelay>(1e12);
    server = Serve(serverLine, tmp.Path() / "srv", clientLine.SlavePath());
  }
  // The line between them from now on.
  template <class Relay, class... Args>
  Relay& Through(Args... args) {
    relay.reset();
    auto r = std::make_shared<Relay>(serverLine.MasterFd(), clientLine.MasterFd(), args...);
    relay = r;
    return *r;
  }
  std::unique_ptr<ChildProcess> Client(std::vector<std::string> args) {
    args.insert(args.begin(), clientLine.SlavePath());
    return std::make_unique<ChildProcess>(kClient, args, (tmp.Path() / "here").string());
  }

  TempDir tmp;
  PtyPair serverLine;
  PtyPair clientLine;
  std::shared_ptr<void> relay;  // goes before the lines it joins
  std::unique_ptr<ChildProcess> server;
};
INSTANTIATE_TEST_SUITE_P(Builds, ClientCheck, ::testing::ValuesIn(testing::BuildsUnderTest()), BuildName);

using ClientInterrupted = AgainstEachBuild;
INSTANTIATE_TEST_SUITE_P(Builds, ClientInterrupted, ::testing::ValuesIn(testing::BuildsUnderTest()), BuildName);

TEST_P(ClientInterrupted, ACopyCutShortLeavesNoHalfFileOnEitherSide) {
  // A slow line, so that the copies are still under way when Ctrl+C comes.
  TempDir tmp;
  tmp.Write("srv/C/OLD.BIN", "the old content");
  std::string big(300000, 'x');
  tmp.Write("srv/C/BIG.BIN", big);
  tmp.Write("here/new.bin", big);
  PtyPair serverLine;
  PtyPair clientLine;
  testing::ThrottledRelay relay(serverLine.MasterFd(), clientLine.MasterFd(), 50000);
  auto server = Serve(serverLine, tmp.Path() / "srv", clientLine.SlavePath());
  // Bytes of the copy have landed in the folder it goes to: in a file the
  // folder did not hold before, or in one it did (the clients' own output,
  // kept in files of their working folder, aside).
  auto landed = [](const fs::path& dir, const std::map<std::string, std::string>& before) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind("child-", 0) == 0) continue;
      auto was = before.find(e.path().filename().string());
      if (was == before.end() ? fs::file_size(e.path()) > 0 : TempDir::Read(e.path()) != was->second) return true;
    }
    return false;
  };
  struct Case {
    std::vector<std::string> args;
    fs::path to;
    std::map<std::string, std::string> before;
  } cases[] = {{{"put", "new.bin", "C:\\OLD.BIN"}, tmp.Path() / "srv/C", {{"OLD.BIN", "the old content"}, {"BIG.BIN", big}}},
               {{"get", "C:\\BIG.BIN", "big.bin"}, tmp.Path() / "here", {{"new.bin", big}}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), clientLine.SlavePath());
    ChildProcess client(kClient, args, (tmp.Path() / "here").string());
    // Interrupted once the copy is under way, however long it took to start.
    for (int i = 0; i < 2000 && !landed(c.to, c.before); ++i) usleep(10 * 1000);
    ASSERT_TRUE(landed(c.to, c.before)) << c.args[0] << ": no byte of the copy arrived";
    client.Signal(SIGINT);
    EXPECT_EQ(client.Wait(20000), 130) << c.args[0] << ": " << client.Errors();
    EXPECT_NE(client.Errors().find("interrupted"), std::string::npos) << client.Errors();
    EXPECT_NE(client.Errors().find(c.args[0] + " -c goes on from there"), std::string::npos) << client.Errors();
  }
  // The file that was to be replaced is as it was; what was copied stays
  // only as the parts -c goes on from, never under the file's own name.
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/OLD.BIN"), "the old content");
  for (const auto& e : fs::directory_iterator(tmp.Path() / "srv/C")) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(e.path().extension() == ".BIN" || (name.rfind("CD", 0) == 0 && e.path().extension() == ".$$$"))
        << name;
  }
  EXPECT_FALSE(fs::exists(tmp.Path() / "here/big.bin"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "here/big.bin.comdrive-part"));
  // The line is clean: the next command works at once.
  ChildProcess again(kClient, {clientLine.SlavePath(), "cat", "C:\\OLD.BIN"}, (tmp.Path() / "here").string());
  EXPECT_TRUE(Exited(build, again, 20000, 0)) << again.Errors();
  EXPECT_EQ(again.Output(), "the old content");
  Stop(*server);
}

TEST(ClientLine, NoAnswerAtAllIsToldSoonWithWhatToCheck) {
  // A line with nobody at the other end.
  TempDir tmp;
  PtyPair nobody;
  auto start = std::chrono::steady_clock::now();
  ChildProcess c(kClient, {"--timeout=0.5", nobody.SlavePath(), "ping"}, tmp.Path().string());
  EXPECT_EQ(c.Wait(20000), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(c.Errors().find("no answer at all; check that comdrive runs on the other end"), std::string::npos)
      << c.Errors();
}

using ClientCable = AgainstEachBuild;
INSTANTIATE_TEST_SUITE_P(Builds, ClientCable, ::testing::ValuesIn(testing::BuildsUnderTest()), BuildName);

TEST_P(ClientCable, WithoutFlowControl) {
  // Server and client both told the cable has no RTS/CTS. (A pseudo-
  // terminal carries no such lines, so this shows the options are taken
  // and work together, not the wires.)
  TempDir tmp;
  tmp.Mkdir("srv/C");
  tmp.Write("srv/C/A.TXT", "three wires");
  PtyPair serverLine;
  PtyPair clientLine;
  testing::ThrottledRelay relay(serverLine.MasterFd(), clientLine.MasterFd(), 1e12);
  auto server = Serve(serverLine, tmp.Path() / "srv", clientLine.SlavePath(), {"-nocts", "-norts"});
  std::vector<std::string> args{"--nocts", "--norts", clientLine.SlavePath(), "cat", "C:\\A.TXT"};
  ChildProcess c(kClient, args, tmp.Path().string());
  EXPECT_TRUE(Exited(build, c, 20000, 0)) << c.Errors();
  EXPECT_EQ(c.Output(), "three wires");
  Stop(*server);
}

TEST(ClientCommandLine, HelpVersionAndWrongWordsNamed) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error
  } cases[] = {
      {{"--help"}, 0, "usage: comdrive-client", ""},
      {{"/dev/null", "ping", "-h"}, 0, "usage: comdrive-client", ""},
      {{"--version"}, 0, "comdrive-client " COMDRIVE_VERSION "\n", ""},
      {{"/dev/null", "--baud=abc", "ping"}, 2, "", "--baud=abc: the bit rate must be a number"},
      {{"--baud=", "/dev/null", "ping"}, 2, "", "--baud=: the bit rate must be a number"},
      {{"tcp-listen:99999", "ping"}, 2, "", "tcp-listen:99999: the TCP port must be a number from 1 to 65535"},
      {{"tcp:localhost:0", "ping"}, 2, "", "the TCP port must be a number from 1 to 65535"},
      {{"/dev/null", "frobnicate"}, 2, "", "frobnicate: no such command"},
      {{"/dev/null", "-x", "ping"}, 2, "", "-x: unknown option"},
      {{"/dev/null"}, 2, "", "a command must follow DEVICE"},
      {{}, 2, "", "no DEVICE and no command"},
      {{"/dev/null", "mv", "C:\\A.TXT"}, 2, "", "mv: give REMOTE NEWNAME"},
      {{"/dev/null", "rm", "C:\\A.TXT", "C:\\B.TXT"}, 2, "", "rm: give REMOTE (2 given)"},
      {{"/dev/null", "get", "C:\\X", "a", "b"}, 2, "", "get: give REMOTE [LOCAL] (3 given)"},
      {{"/dev/null", "mkdir", "C:\\My", "Folder"}, 2, "", "mkdir: give REMOTE (quote a name with spaces) (2 given)"},
      {{"/dev/null", "ls"}, 2, "", "ls: give [-l] REMOTE (0 given)"},
      {{"/dev/null", "shell", "now"}, 2, "", "shell: give no words (the commands come from standard input) (1 given)"},
      {{"/dev/null", "ping", "C:\\"}, 2, "", "ping: give no words (1 given)"},
      {{"/dev/null", "cat", "-r", "C:\\A.TXT"}, 2, "", "cat: -r is for get and put only"},
      {{"/dev/null", "--timeout=0", "ping"}, 2, "", "--timeout=0: the time-out is seconds from 0.1 to 600"},
      {{"/dev/null", "--codepage=999", "ping"}, 2, "", "--codepage=999: no such code page here; one of 437"},
  };
  for (const Case& c : cases) {
    ChildProcess p(kClient, c.args, tmp.Path().string());
    std::string what = c.args.empty() ? "(nothing)" : c.args.back();
    EXPECT_EQ(p.Wait(10000), c.status) << what;
    EXPECT_NE(p.Output().find(c.out), std::string::npos) << what << ": " << p.Output();
    EXPECT_NE(p.Errors().find(c.err), std::string::npos) << what << ": " << p.Errors();
    if (c.status == 0) {
      EXPECT_EQ(p.Errors(), "") << what;
    }
  }
  // The server refuses a port out of range the same way.
  auto server = testing::ServerLauncher(Build::Linux).Launch({"--device=tcp-listen:99999"}, tmp.Path());
  EXPECT_EQ(server->Wait(10000), 2);
  EXPECT_NE(server->Errors().find("--device=tcp-listen:99999: the TCP port must be a number from 1 to 65535"),
            std::string::npos)
      << server->Errors();
}

TEST_P(ClientTest, OptionsAfterTheDeviceAndListingsWithoutDots) {
  tmp.Write("srv/C/SUB/IN.TXT", "in");
  Result r = Client({"--baud=115200", "ls", "C:\\SUB"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find(". "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("IN.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

using ClientOverTcp = AgainstEachBuild;
INSTANTIATE_TEST_SUITE_P(Builds, ClientOverTcp, ::testing::ValuesIn(testing::BuildsUnderTest()), BuildName);

TEST_P(ClientOverTcp, NoNoticeOnATcpLine) {
  TempDir tmp;
  tmp.Mkdir("C");
  std::string port = std::to_string(testing::FreeLoopbackPort());
  auto server = build.Launch({"--device=tcp-listen:" + port, "-dC", "-oLOG.TXT"}, tmp.Path());
  int status = -1;
  std::string err;
  for (int i = 0; i < 120 && status != 0; ++i) {
    ChildProcess c(kClient, {"tcp:127.0.0.1:" + port, "ping"}, tmp.Path().string());
    status = c.Wait(20000);
    err = c.Errors();
    if (status != 0) usleep(250 * 1000);  // the server is still starting
  }
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  Stop(*server);
}

// Names with national letters, and in a script the DOS code page cannot
// spell, typed on the command line and held by local files: each build's
// client copies them both ways, in single files and in trees (the Windows
// one reads its command line wide and opens local files by wide calls).
TEST_P(ClientOverTcp, NationalNamesFromTheCommandLineBothWays) {
  TempDir tmp;
  const std::string gross = "Gr\xc3\xb6\xc3\x9f" "e";          // Größe
  const std::string key = "\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87";  // Ключ
  tmp.Write("srv/C/" + gross + ".txt", "gross");
  tmp.Write("here/" + key + ".txt", "key");
  tmp.Write("here/" + gross + "2.txt", "g2");
  tmp.Write("here/tree/" + gross + "3.txt", "g3");
  std::string port = std::to_string(testing::FreeLoopbackPort());
  auto server = build.Launch({"--device=tcp-listen:" + port, "-dC", "-oLOG.TXT"}, tmp.Path() / "srv");
  std::vector<std::string> command = build.ClientCommand(kClient);
  auto run = [&](std::vector<std::string> words) {
    std::vector<std::string> args(command.begin() + 1, command.end());
    args.push_back("tcp:127.0.0.1:" + port);
    args.insert(args.end(), words.begin(), words.end());
    ChildProcess c(command.front(), args, (tmp.Path() / "here").string());
    int status = c.Wait(60000);
    return std::make_pair(status, c.Errors());
  };
  for (int i = 0; i < 120 && run({"ping"}).first != 0; ++i) usleep(250 * 1000);  // the server is starting
  struct Step {
    std::vector<std::string> words;
  } steps[] = {
      {{"get", "C:\\" + gross + ".txt", gross + "-copy.txt"}},
      {{"get", "C:\\" + gross + ".txt", key + "-copy.txt"}},
      {{"put", key + ".txt", "C:\\KEY.TXT"}},
      {{"put", gross + "2.txt", "C:\\"}},
      {{"put", "-r", "tree", "C:\\TREE"}},
      {{"get", "-r", "C:\\TREE", "back"}},
  };
  for (const Step& step : steps) {
    auto [status, err] = run(step.words);
    EXPECT_EQ(status, 0) << step.words[0] << " " << step.words[1] << ": " << err;
  }
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here" / fs::path(reinterpret_cast<const char8_t*>((gross + "-copy.txt").c_str()))),
            "gross");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here" / fs::path(reinterpret_cast<const char8_t*>((key + "-copy.txt").c_str()))),
            "gross");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/KEY.TXT"), "key");
  // What the server made of the national names, and what came back.
  std::map<std::string, std::string> served;
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path() / "srv/C")) {
    if (e.is_regular_file()) served[TempDir::Read(e.path())] = e.path().filename().string();
  }
  EXPECT_EQ(served["g2"], gross + "2.txt") << "put of a national name";
  EXPECT_EQ(served["g3"], gross + "3.txt") << "put -r of a national name";
  std::vector<std::string> back;
  for (const auto& e : fs::directory_iterator(tmp.Path() / "here/back")) back.push_back(e.path().filename().string());
  EXPECT_EQ(back, std::vector<std::string>{gross + "3.txt"});
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/back" / fs::path(reinterpret_cast<const char8_t*>((gross + "3.txt").c_str()))), "g3");
  Stop(*server);
}

// A TCP line busy with another client closes the client's connection
// before any reply: told as such, at once, not as a silent line.
TEST_P(ClientOverTcp, ABusyLineIsToldAsBusy) {
  TempDir tmp;
  tmp.Mkdir("C");
  int port = testing::FreeLoopbackPort();
  auto server = build.Launch({"--device=tcp-listen:" + std::to_string(port), "-dC", "-oLOG.TXT"}, tmp.Path());
  testing::TcpPeer holder;
  ASSERT_TRUE(holder.Connect(port, 30000));
  ASSERT_EQ(holder.Exchange(testing::Request(CommandCode::PING, 0, {}), 30000).header.code, REPLY_ACK);
  ChildProcess busy(kClient, {"tcp:127.0.0.1:" + std::to_string(port), "ping"}, tmp.Path().string());
  EXPECT_NE(busy.Wait(20000), 0);
  EXPECT_NE(busy.Errors().find("the server's line is busy with another client"), std::string::npos) << busy.Errors();
  holder.Close();
  ChildProcess after(kClient, {"tcp:127.0.0.1:" + std::to_string(port), "ping"}, tmp.Path().string());
  EXPECT_TRUE(Exited(build, after, 20000, 0)) << after.Errors();
  Stop(*server);
}

TEST_P(ClientTest, TreesBothWaysAndTheListingBudget) {
  tmp.Write("srv/C/TREE/A.TXT", "a");
  tmp.Write("srv/C/TREE/SUB/B.TXT", "b");
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 100);
  fs::last_write_time(tmp.Path() / "srv/C/TREE/SUB", old);
  Result get = Client({"get", "-r", "C:\\TREE", "copy"});
  ASSERT_EQ(get.status, 0) << get.err;
  // Folders keep their dates too.
  EXPECT_LE(std::chrono::abs(fs::last_write_time(tmp.Path() / "here/copy/SUB") - old), std::chrono::seconds(2));
  // A line per file with its size, time and rate, and the count at the end.
  EXPECT_NE(get.out.find("C:\\TREE\\A.TXT -> copy/A.TXT (1 bytes in "), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("\n2 files in "), std::string::npos) << get.out;
  EXPECT_EQ(Client({"-q", "get", "-r", "C:\\TREE", "quiet"}).out, "");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/copy/A.TXT"), "a");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/copy/SUB/B.TXT"), "b");
  Result put = Client({"put", "-r", "copy", "C:\\BACK"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/BACK/SUB/B.TXT"), "b");
  // With no LOCAL a tree lands here under its own name.
  ASSERT_EQ(Client({"-q", "get", "-r", "C:\\TREE"}).status, 0);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/TREE/SUB/B.TXT"), "b");
  // A file the server refuses (4 GiB and more, sparse here) is counted as
  // not copied, the rest as copied.
  tmp.Write("srv/C/PART/A.TXT", "a");
  tmp.Write("srv/C/PART/HUGE.BIN", "");
  fs::resize_file(tmp.Path() / "srv/C/PART/HUGE.BIN", (std::uintmax_t{1} << 32) + 10);
  Result part = Client({"get", "-r", "C:\\PART", "part"});
  EXPECT_EQ(part.status, 1);
  EXPECT_NE(part.out.find("\n1 of 2 files copied in "), std::string::npos) << part.out;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/part/A.TXT"), "a");
  EXPECT_FALSE(fs::exists(tmp.Path() / "here/part/HUGE.BIN"));

  for (int i = 0; i < 600; ++i) tmp.Write("srv/C/MANY/F" + std::to_string(1000 + i) + ".TXT", "");
  // More than one listing of 512 entries holds: all are listed.
  Result ls = Client({"ls", "C:\\MANY"});
  EXPECT_EQ(ls.status, 0);
  EXPECT_EQ(std::count(ls.out.begin(), ls.out.end(), '\n'), 600);
  EXPECT_EQ(ls.err, "");
  Result some = Client({"ls", "C:\\MANY\\F15*.TXT"});
  EXPECT_EQ(std::count(some.out.begin(), some.out.end(), '\n'), 100);
  EXPECT_EQ(some.err, "");
}

// -u moves only what differs in size or time (a rerun of a tree copy moves
// what is new or changed), -n never replaces an existing file; either way
// each file left is said, and counted.
TEST_P(ClientTest, UpdateAndNoClobberLeaveWhatIsThere) {
  tmp.Write("srv/C/U/A.TXT", "a");
  tmp.Write("srv/C/U/B.TXT", "b");
  ASSERT_EQ(Client({"-q", "get", "-r", "C:\\U", "u"}).status, 0);
  tmp.Write("srv/C/U/A.TXT", "a changed");
  tmp.Write("srv/C/U/C.TXT", "new");
  Result get = Client({"get", "-r", "-u", "C:\\U", "u"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("C:\\U\\B.TXT -> u/B.TXT: the same size and time there, left as it is (-u)"),
            std::string::npos) << get.out;
  EXPECT_NE(get.out.find("\n2 files in "), std::string::npos) << get.out;
  EXPECT_NE(get.out.find(", 1 left as they were\n"), std::string::npos) << get.out;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/u/A.TXT"), "a changed");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/u/C.TXT"), "new");

  tmp.Write("here/u/B.TXT", "kept here");
  Result keep = Client({"get", "-n", "C:\\U\\B.TXT", "u"});
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_NE(keep.out.find("left as it is (-n)"), std::string::npos) << keep.out;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/u/B.TXT"), "kept here");

  ASSERT_EQ(Client({"-q", "put", "-r", "u", "C:\\BACK"}).status, 0);
  tmp.Write("here/u/A.TXT", "changed here");
  Result put = Client({"put", "-r", "-u", "u", "C:\\BACK"});
  ASSERT_EQ(put.status, 0) << put.err;
  EXPECT_NE(put.out.find("\n1 file in "), std::string::npos) << put.out;
  EXPECT_NE(put.out.find(", 2 left as they were\n"), std::string::npos) << put.out;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/BACK/A.TXT"), "changed here");
  Result none = Client({"put", "-n", "u/C.TXT", "C:\\BACK\\A.TXT"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/BACK/A.TXT"), "changed here");
  EXPECT_EQ(Client({"get", "-u", "-n", "C:\\U\\A.TXT"}).status, 2);
  EXPECT_EQ(Client({"ls", "-u", "C:\\U"}).status, 2);
}

// mv into another folder of the drive: by a path on the drive, from the
// entry's folder, or into a folder under the entry's own name; never over
// an entry, never to another drive.
// A session: commands from standard input on one line to the server, with
// one start-up exchange and the drives asked once; -v shows each exchange.
// A failing command does not end it, and sets its status.
TEST_P(ClientTest, ASessionTakesCommandsFromStandardInput) {
  tmp.Write("here/a.txt", "alpha");
  tmp.Write("commands",
            "# copies, a listing, a rename\n"
            "put a.txt C:\\A.TXT\n"
            "\n"
            "ls C:\\\n"
            "get C:\\A.TXT \"b copy.txt\"\n"
            "get C:\\NOSUCH.TXT\n"
            "mv C:\\A.TXT C.TXT\n"
            "ls 'C:\\'\n"
            "frobnicate\n"
            "rm C:\\C.TXT\n");
  ChildProcess c(kClient, {clientLine.SlavePath(), "-v", "shell"}, (tmp.Path() / "here").string(),
                 (tmp.Path() / "commands").string());
  EXPECT_TRUE(Exited(build, c, 60000, 2)) << c.Errors();
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(c.Errors(), "> CLAL"), 1u) << c.Errors();
  EXPECT_EQ(count(c.Errors(), "> SDIR"), 6u) << c.Errors();
  EXPECT_EQ(count(c.Errors(), "< ACK"), count(c.Errors(), "\n> ") + 1 - count(c.Errors(), "< NAK")) << c.Errors();
  EXPECT_NE(c.Errors().find("C:\\NOSUCH.TXT: not found"), std::string::npos) << c.Errors();
  EXPECT_NE(c.Errors().find("frobnicate: no such command"), std::string::npos) << c.Errors();
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/b copy.txt"), "alpha");
  std::string out = c.Output();
  std::size_t first = out.find("A.TXT");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("C.TXT", first), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(tmp.Path() / "srv/C"));
}

// Long host names: ls -l shows each beside its 8.3 name, get keeps them,
// in a tree and for a single file given no local name, and put keeps
// them too.
TEST_P(ClientTest, LongHostNamesAreShownAndKeptBothWays) {
  tmp.Write("srv/C/LONG/Long Name File.dat", "long");
  tmp.Write("srv/C/LONG/Report 2024.docx", "report");
  tmp.Write("srv/C/LONG/Sub Folder/inner note.txt", "inner");
  tmp.Write("srv/C/LONG/SHORT.TXT", "short");
  Result ls = Client({"ls", "-l", "C:\\LONG"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  std::string alias;
  for (const char* host : {"Long Name File.dat", "Report 2024.docx", "Sub Folder", "SHORT.TXT"}) {
    std::size_t at = ls.out.find(std::string("  ") + host + "\n");
    ASSERT_NE(at, std::string::npos) << host << " in\n" << ls.out;
    std::size_t line = ls.out.rfind('\n', at) + 1;
    if (std::string(host) == "Report 2024.docx") alias = ls.out.substr(line, ls.out.find(' ', line) - line);
  }
  EXPECT_EQ(Client({"ls", "C:\\LONG"}).out.find("Report 2024.docx"), std::string::npos) << "without -l";
  Result tree = Client({"get", "-r", "C:\\LONG", "got"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/got/Long Name File.dat"), "long");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/got/Report 2024.docx"), "report");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/got/Sub Folder/inner note.txt"), "inner");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/got/SHORT.TXT"), "short");
  Result one = Client({"get", "C:\\LONG\\" + alias});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/Report 2024.docx"), "report");

  // And put keeps them: a single file, a tree of long names, and a file
  // there already under a long name, replaced in its place.
  tmp.Write("here/New Long Name.txt", "new");
  tmp.Write("here/up/Long Tree/Sub Folder Two/deep file.txt", "deep");
  tmp.Write("here/up/Long Tree/Report 2024.docx", "report 2");
  tmp.Write("here/up/Long Tree/PLAIN.TXT", "plain");
  Result put = Client({"put", "New Long Name.txt", "C:\\LONG"});
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/LONG/New Long Name.txt"), "new");
  tmp.Write("srv/C/TREE/Long Tree/Report 2024.docx", "old report");
  Result putTree = Client({"put", "-r", "up/Long Tree", "C:\\TREE\\LONGTREE"});
  EXPECT_EQ(putTree.status, 0) << putTree.err;
  Result into = Client({"put", "-r", "up", "C:\\TREE"});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/TREE/Long Tree/Sub Folder Two/deep file.txt"), "deep");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/TREE/Long Tree/Report 2024.docx"), "report 2");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/TREE/Long Tree/PLAIN.TXT"), "plain");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/TREE/LONGTREE/Sub Folder Two/deep file.txt"), "deep");
  // Nothing else came: no temporary file left, no second spelling.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path() / "srv/C/TREE")) {
    names.insert(e.path().lexically_relative(tmp.Path() / "srv/C/TREE").generic_string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"LONGTREE", "LONGTREE/Sub Folder Two", "LONGTREE/Sub Folder Two/deep file.txt",
                                          "LONGTREE/Report 2024.docx", "LONGTREE/PLAIN.TXT", "Long Tree",
                                          "Long Tree/Sub Folder Two", "Long Tree/Sub Folder Two/deep file.txt",
                                          "Long Tree/Report 2024.docx", "Long Tree/PLAIN.TXT"}));
}

TEST_P(ClientTest, MoveIntoAnotherFolderOfTheDrive) {
  tmp.Write("srv/C/A/X.TXT", "x");
  tmp.Write("srv/C/B/Y.TXT", "y");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;     // on standard error, a part; "": nothing there
    const char* lands;    // where the file is afterwards, under srv/C
  } cases[] = {
      {{"mv", "C:\\A\\X.TXT", "C:\\B\\"}, 0, "", "B/X.TXT"},
      {{"mv", "C:\\B\\X.TXT", "..\\A\\Z.TXT"}, 0, "", "A/Z.TXT"},
      {{"mv", "C:\\A\\Z.TXT", "/B/Y.TXT"}, 1, "C:\\B\\Y.TXT: exists already", "A/Z.TXT"},
      {{"mv", "C:\\A\\Z.TXT", "D:\\B\\"}, 1, "mv moves within a drive", "A/Z.TXT"},
      {{"mv", "C:\\A\\NONE.TXT", "C:\\B\\"}, 1, "C:\\A\\NONE.TXT: not found", "A/Z.TXT"},
      {{"mv", "C:\\A\\Z.TXT", "C:\\B\\TOO-LONG-NAME.TXT"}, 1, "is no 8.3 name", "A/Z.TXT"},
  };
  for (const Case& c : cases) {
    Result r = Client(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << ": " << r.err;
    if (c.says[0] == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::exists(tmp.Path() / "srv/C" / c.lands)) << c.args[2];
  }
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/B/Y.TXT"), "y");
  // A folder moves with what it holds.
  ASSERT_EQ(Client({"mv", "C:\\A", "C:\\B\\"}).status, 0);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/B/A/Z.TXT"), "x");
}

TEST_P(ClientTest, StaleBytesOnTheLineAreNotTakenForAnAnswer) {
  ASSERT_EQ(Client({"ping"}).status, 0);
  // A reply left from some earlier exchange waits on the client's side.
  std::vector<std::uint8_t> stale = {0x0F, 0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00};
  stale.insert(stale.end(), 0x20, 'x');
  stale.push_back(0);
  ASSERT_TRUE(clientLine.WriteAll(stale));
  tmp.Write("srv/C/REAL.TXT", "the real content");
  Result cat = Client({"cat", "C:\\REAL.TXT"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, "the real content");
}

// A put over an existing file puts the data in that very entry: its host
// name (reached by an alias or in another case), its mode and a link to it
// stay as they were; of two case twins, the one named is replaced.
TEST_P(ClientTest, PutOverAFileKeepsTheHostsNameModeAndLinks) {
  const bool posix = !build.Windows();
  tmp.Write("srv/C/CASE/Readme.txt", "lower");
  // (A POSIX host's case twins: under wine the system takes one for the other.)
  if (posix) tmp.Write("srv/C/CASE/README.TXT", "upper");
  tmp.Write("srv/C/My Documents/Report 2024.docx", "old report");
  tmp.Write("srv/C/hello.txt", "old hello");
  tmp.Write("srv/C/r\xc3\xa9sum\xc3\xa9.txt", "old cv");
  if (posix) {
    fs::path script = tmp.Write("srv/C/RUN.SH", "old script");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    tmp.Write("srv/C/TARGET.TXT", "old target");
    fs::create_symlink("TARGET.TXT", tmp.Path() / "srv/C/LINK.TXT");
  }
  Result dir = Client({"ls", "C:\\"});
  auto aliasOf = [](const std::string& out, const std::string& tail) {
    // The listed name on the line that ends in `tail` (its size and date).
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      if (line.find('~') != std::string::npos && line.find(tail) != std::string::npos) return line.substr(0, line.find(' '));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return std::string();
  };
  std::string docs = aliasOf(dir.out, "<DIR>");
  std::string report = aliasOf(Client({"ls", "C:\\" + docs}).out, " 10 ");
  ASSERT_FALSE(docs.empty() || report.empty()) << dir.out;
  struct Case {
    std::string remote;
    fs::path host;  // the host file that must hold the new data
  } cases[] = {
      {"C:\\CASE\\README.TXT", posix ? "CASE/README.TXT" : "CASE/Readme.txt"},
      {"C:\\" + docs + "\\" + report, "My Documents/Report 2024.docx"},
      {"C:\\HELLO.TXT", "hello.txt"},
      {"C:\\R\xc3\x89SUM\xc3\x89.TXT", "r\xc3\xa9sum\xc3\xa9.txt"},  // RÉSUMÉ.TXT
      {"C:\\RUN.SH", "RUN.SH"},
      {"C:\\LINK.TXT", "TARGET.TXT"},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (!posix && (c.host == "RUN.SH" || c.host == "TARGET.TXT")) continue;
    std::string data = "new data " + std::to_string(++n);
    tmp.Write("here/up.txt", data);
    Result put = Client({"put", "up.txt", c.remote});
    EXPECT_EQ(put.status, 0) << c.remote << ": " << put.err;
    EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C" / c.host), data) << c.remote;
  }
  if (posix) {
    EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/CASE/Readme.txt"), "lower");
    EXPECT_EQ(fs::status(tmp.Path() / "srv/C/RUN.SH").permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(fs::is_symlink(tmp.Path() / "srv/C/LINK.TXT"));
  }
  // Nothing else came or went.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path() / "srv/C")) {
    names.insert(e.path().lexically_relative(tmp.Path() / "srv/C").generic_string());
  }
  std::set<std::string> want{"CASE", "CASE/Readme.txt", "My Documents", "My Documents/Report 2024.docx",
                             "hello.txt", "r\xc3\xa9sum\xc3\xa9.txt"};
  if (posix) want.insert({"CASE/README.TXT", "RUN.SH", "TARGET.TXT", "LINK.TXT"});
  EXPECT_EQ(names, want);
}

// Copies whose bytes the line spoils so that the frame's checksum cannot
// tell (two bytes swapped) are found by their CRC: a get's copy is made
// again; a put's piece, checked by the server before it is written, is
// sent again at once.
TEST_P(ClientCheck, ACopyTheChecksumCannotFaultIsFoundAndMadeAgain) {
  // (Bytes no frame's header holds side by side.)
  std::string data(100000, 'Z');
  data[60000] = '\xA5';
  tmp.Write("srv/C/DATA.BIN", data);
  tmp.Write("here/up.bin", data);
  Start();
  auto& swapping = Through<testing::SwappingRelay>(0xA5, 'Z');
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "C:\\DATA.BIN", "got.bin"}, {"put", "up.bin", "C:\\PUT.BIN"}}) {
    int before = swapping.Swaps();
    auto c = Client(args);
    EXPECT_TRUE(Exited(build, *c, 60000, 0)) << c->Errors();
    EXPECT_EQ(swapping.Swaps(), before + 1) << args[0];
    EXPECT_EQ(c->Errors().find("(CRC-32); copying it again") != std::string::npos, args[0] == "get") << c->Errors();
  }
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "here/got.bin") == data);
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "srv/C/PUT.BIN") == data);

  // Small files of a tree go in batches: one spoiled so is not put in its
  // place, and goes again alone.
  for (int i = 0; i < 40; ++i) {
    std::string small(2000, 'Z');
    if (i == 17) small[1000] = '\xA5';
    tmp.Write("here/tree/F" + std::to_string(i) + ".DAT", small);
  }
  auto& again = Through<testing::SwappingRelay>(0xA5, 'Z');
  auto put = Client({"put", "-r", "tree", "C:\\TREE"});
  EXPECT_TRUE(Exited(build, *put, 60000, 0)) << put->Errors();
  EXPECT_EQ(again.Swaps(), 1);
  for (int i = 0; i < 40; ++i) {
    std::string name = "F" + std::to_string(i) + ".DAT";
    EXPECT_TRUE(TempDir::Read(tmp.Path() / "srv/C/TREE" / name) == TempDir::Read(tmp.Path() / "here/tree" / name))
        << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path() / "srv/C/TREE"), {}), 40);  // no temporary left
}

// Through a line that flips bits and drops bytes, every copy completes and
// is right: each broken exchange is sent again once the server stands
// between frames.
TEST_P(ClientCheck, CopiesThroughANoisyLineCompleteAndAreRight) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>((i * 131 + i / 7) % 256);
  tmp.Write("srv/C/NOISY.BIN", data);
  tmp.Write("here/up.bin", data);
  Start();
  auto& noisy = Through<testing::NoisyRelay>(30000, 200000, 7u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "C:\\NOISY.BIN", "got.bin"}, {"put", "up.bin", "C:\\PUT.BIN"}}) {
    auto c = Client(args);
    EXPECT_TRUE(Exited(build, *c, 300000, 0)) << args[0] << ": " << c->Errors();
  }
  EXPECT_GT(noisy.Disturbances(), 5);
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "here/got.bin") == data);
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "srv/C/PUT.BIN") == data);
}

// A get's first piece goes with its OPEN; where the line breaks every
// reply longer than 12,000 bytes, that first try is not sent again as it
// was, but the file is opened alone and read in pieces that shrink until
// they come through.
TEST_P(ClientCheck, AFirstPieceTheLineAlwaysBreaksGoesOnInSmallerPieces) {
  std::string data;
  for (int i = 0; i < 16000; ++i) data += static_cast<char>((i * 29 + i / 11) % 256);
  tmp.Write("srv/C/FIRST.BIN", data);
  Start();
  auto& spoiling = Through<testing::LongReplySpoilingRelay>(12000);
  auto c = Client({"get", "C:\\FIRST.BIN", "got.bin"});
  EXPECT_TRUE(Exited(build, *c, 120000, 0)) << c->Errors();
  EXPECT_GT(spoiling.Spoilt(), 1);
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "here/got.bin") == data);
}

// Small files of a tree go in batches of one exchange each: through a
// noisy line a broken batch goes again smaller, a file it did not put in
// place goes alone, and every file is right both ways.
TEST_P(ClientCheck, SmallFilesOfATreeCrossANoisyLineInBatches) {
  std::map<std::string, std::string> tree;
  for (int i = 0; i < 24; ++i) {
    std::string name = std::string(i < 12 ? "A" : "B") + "/F" + std::to_string(i) + ".DAT";
    std::string content(400 + i * 37, '\0');
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>((k * 7 + i) & 0xFF);
    tree[name] = content;
    tmp.Write("here/tree/" + name, content);
  }
  Start();
  auto& noisy = Through<testing::NoisyRelay>(30000, 200000, 7u);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"put", "-r", "tree", "C:\\TREE"}, {"get", "-r", "C:\\TREE", "back"}}) {
    auto c = Client(args);
    EXPECT_TRUE(Exited(build, *c, 300000, 0)) << args[0] << ": " << c->Errors();
  }
  EXPECT_GT(noisy.Disturbances(), 0);
  for (const auto& [name, content] : tree) {
    EXPECT_TRUE(TempDir::Read(tmp.Path() / "srv/C/TREE" / name) == content) << name;
    EXPECT_TRUE(TempDir::Read(tmp.Path() / "here/back" / name) == content) << name;
  }
  for (const char* folder : {"srv/C/TREE/A", "srv/C/TREE/B"}) {
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path() / folder), {}), 12) << folder;  // no temporary left
  }
}

// Clients killed while they hold files leave no slot taken for the next,
// and what a killed put left behind is removed by the next put there.
TEST_P(ClientCheck, KilledClientsLeaveNoSlotsAndNoTemporaryFiles) {
  tmp.Write("srv/C/BIG.BIN", std::string(400000, 'b'));
  tmp.Write("srv/C/SMALL.TXT", "small");
  tmp.Write("here/big.bin", std::string(400000, 'p'));
  tmp.Write("here/up.txt", "up");
  Start();
  Through<testing::ThrottledRelay>(50000.0);
  // Each get is killed once the server opened the file for it (the log
  // tells each OPEN): its slot is taken then.
  auto opens = [&] {
    std::string log = TempDir::Read(tmp.Path() / "srv/LOG.TXT");
    int n = 0;
    for (std::size_t at = log.find("OPEN BIG.BIN"); at != std::string::npos; at = log.find("OPEN BIG.BIN", at + 1)) ++n;
    return n;
  };
  auto landed = [&](const fs::path& p) {
    std::error_code ec;
    return fs::file_size(p, ec) > 0 && !ec;
  };
  for (int i = 0; i < 12; ++i) {
    auto c = Client({"get", "C:\\BIG.BIN", "big" + std::to_string(i) + ".bin"});
    for (int t = 0; t < 1000 && opens() <= i; ++t) usleep(10 * 1000);
    ASSERT_GT(opens(), i);
    c->Signal(SIGKILL);
    c->Wait(10000);
  }
  auto cat = Client({"cat", "C:\\SMALL.TXT"});
  EXPECT_TRUE(Exited(build, *cat, 60000, 0)) << cat->Errors();
  EXPECT_EQ(cat->Output(), "small");

  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmp.Path() / "srv/C")) {
      if (e.path().extension() == ".$$$") found.push_back(e.path().filename().string());
    }
    return found;
  };
  // The put is killed once part of the file has reached the server.
  auto cut = Client({"put", "big.bin", "C:\\BIG.BIN"});
  for (int t = 0; t < 1000 && (temporaries().empty() || !landed(tmp.Path() / "srv/C" / temporaries()[0])); ++t) {
    usleep(10 * 1000);
  }
  cut->Signal(SIGKILL);
  cut->Wait(10000);
  ASSERT_EQ(temporaries().size(), 1u);
  std::string left = temporaries()[0];
  auto put = Client({"put", "up.txt", "C:\\UP.TXT"});
  EXPECT_TRUE(Exited(build, *put, 60000, 0)) << put->Errors();
  EXPECT_NE(put->Errors().find("C:\\" + left + ": removed, left by a put cut short"), std::string::npos)
      << put->Errors();
  EXPECT_TRUE(temporaries().empty());
  EXPECT_TRUE(TempDir::Read(tmp.Path() / "srv/C/BIG.BIN") == std::string(400000, 'b'));
}

// A client killed in the middle of a put leaves the line free at once: the
// next one is answered within two seconds even where the killed client's
// last frame was cut short and the new client's first bytes land behind
// it, and none of those bytes reaches a file as the old frame's data.
TEST_P(ClientCheck, AKilledPutLeavesTheLineFreeAtOnce) {
  tmp.Write("srv/C/BIG.BIN", "the old content");
  tmp.Write("here/big.bin", std::string(16 << 20, 'p'));
  Start();
  auto& paced = Through<testing::ThrottledRelay>(200000.0);
  auto temporary = [&] {
    for (const auto& e : fs::directory_iterator(tmp.Path() / "srv/C")) {
      if (e.path().extension() == ".$$$") return e.path();
    }
    return fs::path();
  };
  auto cut = Client({"put", "big.bin", "C:\\BIG.BIN"});
  for (int i = 0; i < 3000 && (temporary().empty() || fs::file_size(temporary()) < 100000); ++i) usleep(10 * 1000);
  ASSERT_FALSE(temporary().empty()) << "the put never began";
  cut->Signal(SIGKILL);
  cut->Wait(10000);
  // Once what the killed client sent has crossed to the server (none waits
  // at the relay's end of the client's line, all taken was passed on), what
  // a client killed in the middle of a frame leaves on the line: the first
  // part of a piece for the file.
  auto crossed = [&] { return clientLine.WaitingAtMaster() == 0 && paced.FromB() == paced.TakenFromB(); };
  for (int i = 0; i < 1000 && !crossed(); ++i) usleep(10 * 1000);
  ASSERT_TRUE(crossed()) << clientLine.WaitingAtMaster() << " bytes wait, " << paced.TakenFromB() - paced.FromB()
                         << " in the relay";
  std::vector<std::uint8_t> piece(4 + 16000, 'x');
  std::vector<std::uint8_t> frame = EncodeFrame(static_cast<std::uint8_t>(CommandCode::WRTC), 0, piece);
  frame.resize(6000);
  ASSERT_EQ(write(clientLine.SlaveFd(), frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  auto start = std::chrono::steady_clock::now();
  auto ping = Client({"ping"});
  EXPECT_TRUE(Exited(build, *ping, 20000, 0)) << ping->Errors();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("ping answered %.2f s after the cut frame\n", took);
  std::string log = fs::exists(tmp.Path() / "srv/LOG.TXT") ? TempDir::Read(tmp.Path() / "srv/LOG.TXT") : "";
  EXPECT_LT(took, 2.0) << ping->Errors() << log.substr(log.size() > 800 ? log.size() - 800 : 0);
  // The copy's temporary file holds the put's bytes and nothing else.
  fs::path left = temporary();
  ASSERT_FALSE(left.empty());
  std::string held = TempDir::Read(left);
  EXPECT_EQ(held.find_first_not_of('p'), std::string::npos) << held.size() << " bytes";
  EXPECT_EQ(TempDir::Read(tmp.Path() / "srv/C/BIG.BIN"), "the old content");
}

// A get or put cut short keeps what it moved; -c checks that part against
// the other side's CRC-32 of the same bytes and moves only the rest, or,
// where the part differs, the whole file again.
TEST_P(ClientCheck, ACutCopyGoesOnFromItsPartWithC) {
  std::string data(1500000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  tmp.Write("srv/C/BIG.BIN", data);
  tmp.Write("here/up.bin", data);
  Start();
  Through<testing::ThrottledRelay>(300000.0);
  fs::path localPart = tmp.Path() / "here/big.bin.comdrive-part";
  auto remotePart = [&] {
    for (const auto& e : fs::directory_iterator(tmp.Path() / "srv/C")) {
      if (e.path().extension() == ".$$$") return e.path();
    }
    return fs::path();
  };
  auto cutShort = [&](std::vector<std::string> args, const std::function<fs::path()>& part) {
    auto c = Client(args);
    for (int i = 0; i < 3000; ++i) {
      fs::path p = part();
      std::error_code ec;
      if (!p.empty() && fs::file_size(p, ec) >= 400000) break;
      usleep(10 * 1000);
    }
    c->Signal(SIGKILL);
    c->Wait(10000);
    // Pieces still on the line when the client was killed land meanwhile.
    std::uintmax_t size = 0;
    for (int still = 0; still < 5; usleep(100 * 1000)) {
      fs::path p = part();
      std::error_code ec;
      std::uintmax_t now = p.empty() ? 0 : fs::file_size(p, ec);
      still = now == size ? still + 1 : 0;
      size = now;
    }
    EXPECT_GT(size, 0u) << args[0] << ": no part left";
    return size;
  };
  // The rest moved, as the summary line tells: "(N bytes, the last M in ...".
  auto moved = [](const std::string& out) {
    std::size_t at = out.find("the last ");
    return at == std::string::npos ? -1L : std::stol(out.substr(at + 9));
  };
  for (bool spoil : {false, true}) {
    std::uintmax_t had = cutShort({"get", "C:\\BIG.BIN", "big.bin"}, [&] { return fs::exists(localPart) ? localPart : fs::path(); });
    if (spoil) {
      std::string part = TempDir::Read(localPart);
      part[100] ^= 1;
      tmp.Write("here/big.bin.comdrive-part", part);
    }
    auto get = Client({"get", "-c", "C:\\BIG.BIN", "big.bin"});
    EXPECT_TRUE(Exited(build, *get, 60000, 0)) << get->Errors();
    EXPECT_TRUE(TempDir::Read(tmp.Path() / "here/big.bin") == data) << "spoilt: " << spoil;
    EXPECT_FALSE(fs::exists(localPart));
    EXPECT_EQ(moved(get->Output()), spoil ? -1L : static_cast<long>(data.size() - had)) << get->Output();
    EXPECT_EQ(get->Errors().find("unlike the server's file; copying it whole") != std::string::npos, spoil)
        << get->Errors();

    had = cutShort({"put", "up.bin", "C:\\UP.BIN"}, remotePart);
    if (spoil) {
      fs::path p = remotePart();
      std::string part = TempDir::Read(p);
      part[100] ^= 1;
      tmp.Write(p.lexically_relative(tmp.Path()).string(), part);
    }
    auto put = Client({"put", "-c", "up.bin", "C:\\UP.BIN"});
    EXPECT_TRUE(Exited(build, *put, 60000, 0)) << put->Errors();
    EXPECT_TRUE(TempDir::Read(tmp.Path() / "srv/C/UP.BIN") == data) << "spoilt: " << spoil;
    EXPECT_TRUE(remotePart().empty());
    EXPECT_EQ(moved(put->Output()), spoil ? -1L : static_cast<long>(data.size() - had)) << put->Output() << put->Errors();
    EXPECT_EQ(put->Errors().find("the part kept there was unlike the local file; it was copied whole") != std::string::npos, spoil)
        << put->Errors();
    fs::remove(tmp.Path() / "here/big.bin");
    fs::remove(tmp.Path() / "srv/C/UP.BIN");
  }
}

// "R*" reads as DOS reads it, "R*.*".
TEST_P(ClientTest, APatternWithoutADotHasAnyExtension) {
  tmp.Write("srv/C/README.TXT", "r");
  tmp.Write("srv/C/RUN.BAT", "b");
  tmp.Write("srv/C/OTHER.TXT", "o");
  Result ls = Client({"ls", "C:\\R*"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_NE(ls.out.find("README.TXT"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("RUN.BAT"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("OTHER.TXT"), std::string::npos) << ls.out;
  Result get = Client({"get", "C:\\R*"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/README.TXT"), "r");
  EXPECT_EQ(TempDir::Read(tmp.Path() / "here/RUN.BAT"), "b");
  EXPECT_FALSE(fs::exists(tmp.Path() / "here/OTHER.TXT"));
}

}  // namespace
}  // namespace comdrive
