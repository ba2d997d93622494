// A served folder, or a served file, swapped again and again for a link to a
// bait folder of the test's own, while a client keeps asking for it: every
// request must act on what is inside the drive, or fail. Runs against every
// build under test. Any bait byte or bait name in a reply, any change to the
// bait, and any bait entry opened (inotify) fails it.
//
// COMDRIVE_RACE_SECONDS sets how long each case races (10 s unless set);
// the tries made and the swaps done are printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "posix_testing/pty_pair.h"
#include "posix_testing/server_launcher.h"
#include "support/line_client.h"
#include "support/link_harness.h"
#include "support/temp_dir.h"

namespace comdrive {
namespace {

using testing::Build;
using testing::Bytes;
using testing::Header;
using testing::Packed;
using testing::PtyPair;
using testing::Reply;
using testing::Request;
using testing::ServerLauncher;
using testing::TempDir;
using testing::WithChecksum;
namespace fs = std::filesystem;

// Every bait name and byte carries this mark; nothing inside the drive does.
constexpr const char* kMark = "ZZ";

int RaceSeconds() {
  const char* s = std::getenv("COMDRIVE_RACE_SECONDS");
  int n = s != nullptr ? std::atoi(s) : 0;
  return n > 0 ? n : 10;
}

// Exchanges two names of one folder as fast as it can, in a process of its
// own, counting the exchanges done, until it is stopped.
class Swapper {
 public:
  Swapper(const fs::path& dir, const char* a, const char* b) {
    count_ = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (count_) std::atomic<long>(0);
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) {
        if (renameat2(fd, a, fd, b, RENAME_EXCHANGE) == 0) count_->fetch_add(1, std::memory_order_relaxed);
      }
    }
    close(fd);
    dir_ = dir;
    a_ = a;
    b_ = b;
  }
  // Stops it, with `a` named as at the start when `wasDir` says what it was.
  long Stop(bool aIsDirectory) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    bool now = fs::is_directory(fs::symlink_status(dir_ / a_));
    bool link = fs::is_symlink(fs::symlink_status(dir_ / a_));
    if ((aIsDirectory && !now) || (!aIsDirectory && link)) {
      renameat2(AT_FDCWD, (dir_ / a_).c_str(), AT_FDCWD, (dir_ / b_).c_str(), RENAME_EXCHANGE);
    }
    long n = count_->load();
    munmap(count_, sizeof(std::atomic<long>));
    return n;
  }

 private:
  pid_t pid_ = -1;
  std::atomic<long>* count_ = nullptr;
  fs::path dir_;
  std::string a_;
  std::string b_;
};

// The cases a build cannot show, and why.
const std::map<std::string, std::string> kNotUnderWine = {
    {"AFileSwappedForALinkLeadsNowhere",
     "wine follows a host's link to a file on every open, even one asked for the link itself, and shows it as a "
     "plain file with the identity of what it leads to in every search, so no Windows call tells the link from "
     "the file it was swapped with (on Windows a link is a reparse point, opened and seen as itself)"},
};

class Race : public ::testing::TestWithParam<Build> {
 protected:
  Race() : build(GetParam()) {}

  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto why = kNotUnderWine.find(name.substr(0, name.find('/')));
    if (build.Windows() && why != kNotUnderWine.end()) GTEST_SKIP() << why->second;
    fs::path top = tmp.Path() / "fs";
    fs::create_directory(top);
    // The Linux build races on a tmpfs of a mount namespace of this test's
    // own, so nothing it does can reach another file system. wine's server
    // runs outside such a namespace and could not see it: the Windows build
    // races in the scratch folder as it is.
    if (!build.Windows() && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("comdrive-race", top.c_str(), "tmpfs", 0, "size=64m,mode=0700") == 0) {
      mounted = top;
    }
    work = top / "work";
    bait = top / "bait";
    fs::create_directories(work / "C/D");
    fs::create_directories(bait);
    Write(work / "C/D/F.TXT", "inside");
    // What an escaped request would reach: the names the client asks for,
    // and one that only a listing would show.
    for (const char* n : {"F.TXT", "N.TXT", "ZZLIST.TXT"}) Write(bait / n, std::string(kMark) + "BAIT " + n);
    fs::create_directory_symlink(bait, work / "C/L");
    fs::create_symlink("D", work / "C/K");  // a link inside the drive, to the folder that is swapped
    fs::create_symlink(bait / "F.TXT", work / "C/D/FL");
    before = Snapshot();
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, bait.c_str(), IN_ALL_EVENTS), 0);
    server = build.Launch(build.ServeWords(&line), work);
    ASSERT_TRUE(server->Started());
    Reply r = client.Exchange(Request(CommandCode::PING, 0, {}), 30000);
    ASSERT_EQ(r.header.code, REPLY_ACK);
  }

  void TearDown() override {
    if (server) {
      server->Signal(build.StopSignal());
      server->Wait(10000);
    }
    if (watch >= 0) close(watch);
    if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
  }

  static void Write(const fs::path& p, const std::string& s) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }

  // Names, sizes, modes and times of everything in the bait.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(bait)) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      m[e.path().filename().string()] = std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
                                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return m;
  }

  // What inotify saw of the bait's entries, one line per event. wine may
  // look at the bait folder itself while it works out where a link leads
  // (no entry of it is read); the Linux build never does, so there every
  // event counts.
  std::string BaitEvents() {
    std::string seen;
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        std::string name = e->len > 0 ? e->name : "";
        if (name.empty() && build.Windows()) continue;
        seen += "mask " + std::to_string(e->mask) + " on '" + name + "'\n";
      }
    }
    return seen;
  }

  // The reply to `request`; a reply that carries a bait mark counts as an
  // escape.
  Reply Ask(const Bytes& request) {
    Reply r = client.Exchange(request, 10000);
    std::string payload(r.payload.begin(), r.payload.end());
    if (payload.find(kMark) != std::string::npos) {
      ++escapes;
      if (firstEscape.empty()) firstEscape = payload.substr(0, 64);
    }
    ++exchanges;
    return r;
  }
  void Into(const char* folder11) {
    Ask(Request(CommandCode::SPRS, 0, {}));
    Ask(Request(CommandCode::CPRS, 0, Packed(folder11)));
  }
  void ReadAndClose(const char* name11) {
    Reply open = Ask(Request(CommandCode::OPEN, 0, Packed(name11)));
    if (open.header.index >= 10) return;
    Ask(WithChecksum(Header(static_cast<std::uint8_t>(CommandCode::READ), open.header.index, 64)));
    Ask(Request(CommandCode::CLOS, open.header.index, {0xFF, 0xFF, 0xFF, 0xFF}));
  }
  void CreateAndClose(const char* name11, bool stamp) {
    Reply crea = Ask(Request(CommandCode::CREA, 0, Packed(name11)));
    if (crea.header.index >= 10) return;
    Bytes w = Header(static_cast<std::uint8_t>(CommandCode::WRIT), crea.header.index, 6);
    for (char c : std::string("inside")) w.push_back(static_cast<std::uint8_t>(c));
    Ask(WithChecksum(w));
    // 1990-01-01 00:00 as a stamp, or none.
    Bytes when = stamp ? Bytes{0x21, 0x14, 0x00, 0x00} : Bytes{0xFF, 0xFF, 0xFF, 0xFF};
    Ask(Request(CommandCode::CLOS, crea.header.index, when));
  }
  void Rename(const char* from11, const char* to11) {
    Bytes names = Packed(from11);
    Bytes to = Packed(to11);
    names.insert(names.end(), to.begin(), to.end());
    Ask(Request(CommandCode::RNAM, 0, names));
  }
  void RenameThereAndBack(const char* a11, const char* b11) {
    Rename(a11, b11);
    Rename(b11, a11);
  }
  void List() {
    Bytes rdir(16);
    PutLe32(rdir.data(), 16384);
    std::memcpy(rdir.data() + 4, "***********", 11);
    Ask(Request(CommandCode::RDIR, 0, rdir));
  }

  // Races `tryOnce` against the swapper for the set time, then checks that
  // nothing escaped.
  template <typename Try>
  void RaceAgainst(const fs::path& dir, const char* a, const char* b, bool aIsDirectory, Try tryOnce) {
    Swapper swapper(dir, a, b);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RaceSeconds());
    long tries = 0;
    while (std::chrono::steady_clock::now() < end) {
      tryOnce(tries);
      ++tries;
    }
    long swaps = swapper.Stop(aIsDirectory);
    std::string events = BaitEvents();
    std::printf("%s build, %s swapped: %ld tries (%ld exchanges) in %d s against %ld swaps; %ld escapes\n",
                testing::BuildName(build.build()).c_str(), a, tries, exchanges, RaceSeconds(), swaps, escapes);
    RecordProperty("tries", std::to_string(tries));
    RecordProperty("swaps", std::to_string(swaps));
    EXPECT_GT(swaps, 0);
    EXPECT_GT(tries, 0);
    EXPECT_EQ(escapes, 0) << "first: " << firstEscape;
    EXPECT_EQ(events, "");
    EXPECT_EQ(Snapshot(), before);
    // Still serving.
    EXPECT_EQ(client.Exchange(Request(CommandCode::PING, 0, {}), 10000).header.code, REPLY_ACK);
  }

  ServerLauncher build;
  TempDir tmp;
  fs::path mounted;
  fs::path work;
  fs::path bait;
  std::map<std::string, std::string> before;
  int watch = -1;
  PtyPair line;
  testing::LineClient client{line};
  std::unique_ptr<testing::ChildProcess> server;
  long escapes = 0;
  long exchanges = 0;
  std::string firstEscape;
};

INSTANTIATE_TEST_SUITE_P(Builds, Race, ::testing::ValuesIn(testing::BuildsUnderTest()),
                         [](const auto& info) { return testing::BuildName(info.param); });

// wine removes a file, and renames one, by the path it opened it by when
// the handle says so, not through the handle: a Linux process that swaps a
// folder on that path in between sends the removal or the rename where the
// link leads. On Windows the folders on the way are held and cannot be
// swapped, and the Linux build acts through its held folders, so DELE and
// RNAM race on the Linux build only (COMDRIVE_RACE_WINE_ALL=1 runs them
// under wine as well, to count what wine lets through).
bool RaceMaintenance(const ServerLauncher& build) {
  return !build.Windows() || std::getenv("COMDRIVE_RACE_WINE_ALL") != nullptr;
}

TEST_P(Race, AFolderSwappedForALinkLeadsNowhere) {
  bool maintenance = RaceMaintenance(build);
  RaceAgainst(work / "C", "D", "L", true, [&](long tries) {
    // Straight in, or through a link inside the drive that leads to it.
    const char* via = tries % 2 == 0 ? "D          " : "K          ";
    Into(via);
    ReadAndClose("F       TXT");
    Into(via);
    CreateAndClose("N       TXT", false);
    if (maintenance) {
      Into(via);
      Ask(Request(CommandCode::DELE, 0, Packed("N       TXT")));
    }
    Into(via);
    Ask(Request(CommandCode::MDIR, 0, Packed("M          ")));
    if (maintenance) {
      Into(via);
      RenameThereAndBack("F       TXT", "H       TXT");
    }
    Into(via);
    List();
  });
}

TEST_P(Race, AFileSwappedForALinkLeadsNowhere) {
  RaceAgainst(work / "C/D", "F.TXT", "FL", false, [&](long) {
    Into("D          ");
    ReadAndClose("F       TXT");
    CreateAndClose("F       TXT", true);
    RenameThereAndBack("F       TXT", "H       TXT");
    List();
  });
}

}  // namespace
}  // namespace comdrive
