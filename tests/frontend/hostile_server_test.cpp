// comdrive-client against a server of the test's own that lies: a scripted
// peer on a loopback TCP line lists names that lead out of the target,
// sends more than it announced, never stops sending, or lists a folder in
// every folder. Nothing outside the target may change, each refused name
// is named, and every case ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "posix_testing/child_process.h"
#include "posix_testing/server_launcher.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "wire/dir_entry.h"
#include "wire/frame.h"
#include "wire/packed_name.h"

namespace comdrive {
namespace {

using testing::Build;
using testing::ChildProcess;
using testing::TempDir;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kClient = testing::LinuxProgram("COMDRIVE_TEST_CLIENT", COMDRIVE_CLIENT);

// An entry the peer lists: its 8.3 fields as raw bytes, so any byte a
// server could send can be listed.
struct Listed {
  std::string base;  // up to 8 bytes
  std::string ext;   // up to 3 bytes
  bool folder = false;
  std::string content;
  std::uint32_t announced = 0xFFFFFFFF;  // the size OPEN gives; all bits set: the content's
};

// The peer: answers one client connection at a time, a listing for every
// folder from `list` (by how deep the client went), files by their name.
class ScriptedServer {
 public:
  std::function<std::vector<Listed>(int depth)> list;
  // What follows a READ's header instead of a proper reply, if set: bytes
  // sent without end until the client goes.
  bool endlessReads = false;
  std::atomic<bool> streaming{false};
  std::atomic<int> requests{0};

  ScriptedServer() {
    listener_ = testing::BoundLoopbackSocket(port_);
    EXPECT_GE(listener_, 0);
    listen(listener_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  std::string Line() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

 private:
  bool ReadFull(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t r = read(fd, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return got == n;
  }
  bool Send(int fd, const Bytes& b) {
    for (std::size_t at = 0; at < b.size();) {
      ssize_t w = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (w <= 0) return false;
      at += static_cast<std::size_t>(w);
    }
    return true;
  }
  Bytes Reply(const FrameHeader& request, std::uint8_t code, const Bytes& payload, std::uint8_t index) {
    FrameHeader h = request;
    h.code = code;
    h.index = index;
    h.length = static_cast<std::int32_t>(payload.size());
    return EncodeFrame(h, payload.data(), payload.size());
  }
  static std::string NameOf(const Listed& l) { return l.ext.empty() ? l.base : l.base + "." + l.ext; }

  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Converse(fd);
      close(fd);
    }
  }

  void Converse(int fd) {
    int depth = 0;
    const Listed* open = nullptr;
    std::uint64_t at = 0;
    std::vector<Listed> here;
    for (;;) {
      std::uint8_t head[kHeaderSize];
      if (!ReadFull(fd, head, kHeaderSize)) return;
      FrameHeader h = FrameHeader::Decode(head);
      auto code = static_cast<CommandCode>(h.code);
      std::size_t carried = code == CommandCode::READ || code == CommandCode::SEEK ? 0 : static_cast<std::size_t>(std::max(h.length, 0));
      Bytes payload(carried + 1);
      if (!ReadFull(fd, payload.data(), payload.size())) return;
      ++requests;
      Bytes out;
      switch (code) {
        case CommandCode::SDIR:
          out = Reply(h, REPLY_ACK, h.index == 0 ? Bytes{'C', ':', 0} : Bytes{0}, h.index);
          break;
        case CommandCode::SPRS:
          depth = 0;
          out = Reply(h, REPLY_ACK, {}, h.index);
          break;
        case CommandCode::CPRS:
          ++depth;
          out = Reply(h, REPLY_ACK, {}, h.index);
          break;
        case CommandCode::RDIR: {
          here = list(depth);
          bool folders = (payload[15] & 0x10) != 0;
          Bytes entries;
          auto add = [&](const std::string& base, const std::string& ext, bool folder, std::uint32_t size) {
            DirEntryFields f;
            std::memset(f.name, ' ', sizeof f.name);
            std::memcpy(f.name, base.data(), std::min<std::size_t>(base.size(), 8));
            std::memcpy(f.name + 8, ext.data(), std::min<std::size_t>(ext.size(), 3));
            f.attribute = folder ? 0x10 : 0x20;
            f.date = (2020 - 1980) << 9 | 1 << 5 | 1;
            f.size = size;
            std::uint8_t e[kDirEntrySize] = {};
            EncodeDirEntry(f, e);
            entries.insert(entries.end(), e, e + kDirEntrySize);
          };
          if (folders) add(".", "", true, 0);
          for (const Listed& l : here) {
            if (l.folder == folders) add(l.base, l.ext, l.folder, static_cast<std::uint32_t>(l.content.size()));
          }
          out = Reply(h, REPLY_ACK, entries, h.index);
          break;
        }
        case CommandCode::OPEN: {
          open = nullptr;
          here = list(depth);  // the way ended at the file's folder
          char name[16] = {};
          UnpackName(payload.data(), name);
          for (const Listed& l : here) {
            char mine[16] = {};
            std::uint8_t packed[11];
            std::memset(packed, ' ', 11);
            std::memcpy(packed, l.base.data(), std::min<std::size_t>(l.base.size(), 8));
            std::memcpy(packed + 8, l.ext.data(), std::min<std::size_t>(l.ext.size(), 3));
            UnpackName(packed, mine);
            if (!l.folder && std::string(mine) == name) open = &l;
          }
          Bytes flen(4);
          std::uint32_t size = open == nullptr ? 0 : open->announced != 0xFFFFFFFF ? open->announced : static_cast<std::uint32_t>(open->content.size());
          PutLe32(flen.data(), static_cast<std::int32_t>(size));
          at = 0;
          out = Reply(h, REPLY_ACK, flen, open == nullptr ? 0xFF : 0);
          break;
        }
        case CommandCode::READ: {
          if (endlessReads) {
            streaming = true;
            Bytes noise(65536, 0x5A);
            while (!stop_ && Send(fd, noise)) {
            }
            return;
          }
          std::string rest = open == nullptr || at >= open->content.size() ? "" : open->content.substr(at);
          // A file whose size was announced wrong is sent whole, whatever
          // was asked; any other as much as was asked.
          bool liar = open != nullptr && open->announced != 0xFFFFFFFF;
          std::size_t n = liar ? rest.size() : std::min<std::size_t>(rest.size(), static_cast<std::size_t>(std::max(h.length, 0)));
          Bytes data(rest.begin(), rest.begin() + static_cast<long>(n));
          at += data.size();
          out = Reply(h, REPLY_ACK, data, h.index);
          break;
        }
        case CommandCode::SEEK:
          at = static_cast<std::uint32_t>(h.length);
          out = Reply(h, REPLY_ACK, {}, h.index);
          break;
        case CommandCode::PING:
        case CommandCode::CLOS:
          out = Reply(h, REPLY_ACK, {}, h.index);
          break;
        default:
          // None of comdrive's own requests: the client takes it for an
          // older server.
          out = Reply(h, REPLY_NAK, {}, h.index);
          break;
      }
      if (!Send(fd, out)) return;
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every file under `dir` with its content, as a snapshot to compare.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    all[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? TempDir::Read(e.path()) : "<dir>";
  }
  return all;
}

// Against each build of the client: the Linux program, and the Windows
// one under wine.
class HostileServerTest : public ::testing::TestWithParam<Build> {
 protected:
  HostileServerTest() {
    // The target sits two folders down, so a name that climbs one or two
    // steps lands in folders the test watches: the bait beside the target
    // and the folder above.
    tmp.Mkdir("top/work/out");
    tmp.Mkdir("run");
    tmp.Write("top/work/bait/KEEP.TXT", "bait");
    tmp.Write("top/ABOVE.TXT", "above");
    // An absolute name must fit 8.3 bytes, so the test's own bait for it
    // is a fresh name in the system's temporary folder: "/tmp/abc.D", a
    // folder made here, and "/tmp/abc.B1", a file no one may make.
    std::random_device rd;
    for (int i = 0; i < 100 && absolute.empty(); ++i) {
      std::string base = "/tmp/";
      for (int k = 0; k < 3; ++k) base += static_cast<char>('a' + rd() % 26);
      if (!fs::exists(base + ".D") && !fs::exists(base + ".B1") && fs::create_directory(base + ".D")) absolute = base;
    }
  }
  ~HostileServerTest() override {
    std::error_code ec;
    if (!absolute.empty()) {
      fs::remove_all(absolute + ".D", ec);
      fs::remove(absolute + ".B1", ec);
    }
  }
  struct Result {
    int status;
    std::string out;
    std::string err;
  };
  Result Client(const std::vector<std::string>& words) {
    std::unique_ptr<ChildProcess> c = Start(words);
    int status = c->Wait(60000);
    return Result{status, c->Output(), c->Errors()};
  }
  // Started outside the watched folders (its output files go where it
  // starts), the target named by its full path (wine's Z: is the host's /).
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& words) {
    std::vector<std::string> command = build.ClientCommand(kClient);
    command.insert(command.end(), {"--timeout=2", server.Line()});
    for (const std::string& w : words) command.push_back(w == "out" ? Target() : w);
    std::string program = command.front();
    command.erase(command.begin());
    return std::make_unique<ChildProcess>(program, command, (tmp.Path() / "run").string());
  }
  std::string Target() const { return (build.Windows() ? "Z:" : "") + (Work() / "out").string(); }
  testing::ServerLauncher build{GetParam()};
  fs::path Work() const { return tmp.Path() / "top/work"; }
  std::string absolute;  // "/tmp/abc": the bait of absolute names

  TempDir tmp;
  ScriptedServer server;
};

TEST_P(HostileServerTest, NamesThatLeadOutOfTheTargetAreRefusedAndNamed) {
  // Each hostile name, and the words its refusal must name it by.
  struct Case {
    Listed entry;
    std::string shown;
  };
  const std::vector<Case> hostile = {
      {{"../ESC1", "", false, "x"}, "../ESC1"},
      {{"../../E2", "", false, "x"}, "../../E2"},
      {{absolute, "B1", false, "x"}, absolute + ".B1"},
      {{"a\\b", "", false, "x"}, "a\\b"},
      {{"c:d", "", false, "x"}, "c:d"},
      {{"\x1b]0;T\x07", "", false, "x"}, "\\x1B]0;T\\x07"},
      {{std::string(1, '\0'), "", false, "x"}, "not copied"},
      {{absolute, "D", true, ""}, absolute + ".D"},
      {{"../UP", "", true, ""}, "../UP"},
      {{"X*", "", false, "x"}, "X*"},
  };
  // Beside them, names a careless client would merge: A and A.PAR (the
  // temporary form of A's copy in an older client), and two names that
  // differ only in case.
  std::vector<Listed> top = {{"A", "", false, "content of A"},
                             {"A", "PAR", false, "content of A.PAR"},
                             {"..", "", true, ""},
                             {"dup", "", false, "first"},
                             {"DUP", "", false, "second"},
                             {"SUB", "", true, ""}};
  // Devices' names: Windows would reach the device by them; elsewhere
  // they are files like any other.
  std::vector<Case> devices = {{{"NUL", "TXT", false, "n"}, "NUL.TXT"}, {{"CON", "TXT", false, "c"}, "CON.TXT"}};
  for (const Case& c : devices) top.push_back(c.entry);
  std::vector<Case> refused = hostile;
  if (build.Windows()) refused.insert(refused.end(), devices.begin(), devices.end());
  for (const Case& c : hostile) top.push_back(c.entry);
  server.list = [&](int depth) {
    if (depth == 0) return top;
    return std::vector<Listed>{{"../ESC3", "", false, "x"}, {"IN", "TXT", false, "inside"}};
  };
  ASSERT_FALSE(absolute.empty());
  auto before = Snapshot(tmp.Path() / "top");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"get", "-r", "C:\\", "out"}, std::vector<std::string>{"get", "C:\\*.*", "out"}}) {
    SCOPED_TRACE(words[1]);
    Result r = Client(words);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const Case& c : refused) {
      if (words[1] == "-r" || !c.entry.folder) {
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.shown << "\n" << r.err;
      }
    }
    if (words[1] == "-r") {
      EXPECT_NE(r.err.find("../ESC3"), std::string::npos) << r.err;
    }
    // Nothing a server sent reaches the terminal raw.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(TempDir::Read(Work() / "out/A"), "content of A");
    EXPECT_EQ(TempDir::Read(Work() / "out/A.PAR"), "content of A.PAR");
    // The first of two names a DOS client takes for one is kept, the
    // other refused.
    EXPECT_EQ(TempDir::Read(Work() / "out/dup"), "first");
    EXPECT_FALSE(fs::exists(Work() / "out/DUP"));
  }
  EXPECT_EQ(TempDir::Read(Work() / "out/SUB/IN.TXT"), "inside");
  // Outside the target nothing changed; inside it only the good names are.
  auto after = Snapshot(tmp.Path() / "top");
  for (const auto& [path, content] : before) EXPECT_EQ(after[path], content) << path;
  std::set<std::string> made;
  for (const auto& [path, content] : after) {
    if (!before.count(path)) made.insert(path);
  }
  std::set<std::string> good{"work/out/A", "work/out/A.PAR", "work/out/dup", "work/out/SUB", "work/out/SUB/IN.TXT"};
  if (!build.Windows()) good.insert({"work/out/NUL.TXT", "work/out/CON.TXT"});
  EXPECT_EQ(made, good);
  EXPECT_FALSE(fs::exists(absolute + ".B1"));
  EXPECT_TRUE(fs::is_empty(absolute + ".D"));
}

// A link planted in the target under a listed name is not written through.
TEST_P(HostileServerTest, ALinkInTheTargetIsNeverFollowed) {
  // wine shows a host's link as what it leads to, with no sign of a link:
  // the Windows code refuses links it can see (reparse points), which wine
  // cannot make.
  if (build.Windows()) GTEST_SKIP() << "wine presents a host link as its target";
  fs::create_symlink(Work() / "bait/KEEP.TXT", Work() / "out/F.TXT");
  fs::create_directory_symlink(Work() / "bait", Work() / "out/D");
  server.list = [](int depth) {
    if (depth == 0) return std::vector<Listed>{{"F", "TXT", false, "evil"}, {"D", "", true, ""}};
    return std::vector<Listed>{{"G", "TXT", false, "evil"}};
  };
  Result r = Client({"get", "-r", "C:\\", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(TempDir::Read(Work() / "bait/KEEP.TXT"), "bait");
  EXPECT_FALSE(fs::exists(Work() / "bait/G.TXT"));
  EXPECT_TRUE(fs::is_symlink(Work() / "out/F.TXT"));
  EXPECT_NE(r.err.find("F.TXT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/D"), std::string::npos) << r.err;
  for (const auto& e : fs::directory_iterator(Work() / "out")) {
    EXPECT_EQ(e.path().filename().string().find(".comdrive-"), std::string::npos) << "a temporary file stayed";
  }
}

TEST_P(HostileServerTest, MoreThanAnnouncedFailsAndLeavesNothing) {
  Listed liar{"BIG", "BIN", false, std::string(5000, 'b')};
  liar.announced = 10;
  server.list = [&](int) { return std::vector<Listed>{liar}; };
  Result r = Client({"get", "C:\\BIG.BIN", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("more than the 10 bytes it announced"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(Work() / "out"));
}

TEST_P(HostileServerTest, AFolderInEveryFolderStopsAtDosDepth) {
  server.list = [](int) { return std::vector<Listed>{{"D", "", true, ""}}; };
  Result r = Client({"get", "-r", "C:\\", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("deeper than 32 folders"), std::string::npos) << r.err;
  EXPECT_LT(server.requests.load(), 2000);
  fs::path deepest = Work() / "out";
  int depth = 0;
  while (fs::is_directory(deepest / "D")) {
    deepest /= "D";
    ++depth;
  }
  EXPECT_EQ(depth, 32);
}

TEST_P(HostileServerTest, AnEndlessStreamEndsOnInterrupt) {
  server.list = [](int) { return std::vector<Listed>{{"F", "BIN", false, std::string(100000, 'f')}}; };
  server.endlessReads = true;
  std::unique_ptr<ChildProcess> client = Start({"get", "C:\\F.BIN", "out"});
  ChildProcess& c = *client;
  // Interrupted once the stream runs.
  for (int i = 0; i < 500 && !server.streaming; ++i) usleep(10 * 1000);
  ASSERT_TRUE(server.streaming);
  usleep(300 * 1000);
  auto asked = std::chrono::steady_clock::now();
  c.Signal(build.Windows() ? build.StopSignal() : SIGINT);
  int status = c.Wait(10000);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_EQ(status, 130) << c.Errors();
  // About the second the client gives replies under way, and room for a
  // busy machine.
  EXPECT_LT(took, 2500) << "ended " << took << " ms after the interrupt";
  RecordProperty("ms_after_interrupt", static_cast<int>(took));
  EXPECT_TRUE(fs::is_empty(Work() / "out"));
}

std::string BuildName(const ::testing::TestParamInfo<Build>& info) { return testing::BuildName(info.param); }

INSTANTIATE_TEST_SUITE_P(Builds, HostileServerTest, ::testing::ValuesIn(testing::BuildsUnderTest()), BuildName);

}  // namespace
}  // namespace comdrive
