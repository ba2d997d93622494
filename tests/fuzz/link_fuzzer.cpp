// Arbitrary line bytes into a whole link engine: a scripted device, a clock
// the input drives, drive C and a -r root served from a scratch folder that
// also holds links: some lead inside (one through a folder the client can
// rename, chains of them), some lead out into a bait tree. The served
// folders are laid anew for every input, so a finding reproduces from its
// input alone; their times are set in the past, so the server keeps what it
// read of them as it does on a quiet disk. Fails on any sanitizer report,
// on any change to the bait tree, and on any access to it at all: a bait
// folder listed or a bait file opened is a way out, even when nothing of it
// reached a reply.
//
// The first input byte is the milliseconds the clock moves per RunLink, so
// inputs reach the silence rule and its resync as well.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "files/served/served_tree.h"
#include "platform/host_services.h"
#include "files/dir_listing.h"
#include "files/file_maintenance.h"
#include "protocol/link.h"
#include "support/fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace comdrive;

struct Fixture {
  fs::path top;
  fs::path work;
  fs::path bait;
  std::string rootPath;
  std::map<std::string, std::string> baitSnapshot;
  int watch = -1;  // inotify on every bait folder

  Fixture() {
    char pattern[] = "/tmp/comdrive-fuzz-XXXXXX";
    top = mkdtemp(pattern);
    work = top / "work";
    bait = top / "bait";
    fs::create_directories(bait / "inner");
    fs::create_directories(bait / "etc");
    Write(bait / "ZZBAIT.TXT", "bait");
    Write(bait / "inner/ZZINNER.TXT", "x");
    Write(bait / "etc/ZZPASSWD", "root:x:0:0");
    rootPath = (work / "R").string();
    baitSnapshot = Snapshot();
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::uint32_t any = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    for (const fs::path& d : {bait, bait / "inner", bait / "etc"}) {
      if (watch < 0 || inotify_add_watch(watch, d.c_str(), any) < 0) std::abort();
    }
  }
  ~Fixture() {
    if (watch >= 0) close(watch);
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(top, ec);
  }

  // The served folders as every input finds them.
  void Lay() {
    std::error_code ec;
    fs::current_path(top, ec);
    fs::remove_all(work, ec);
    fs::create_directories(work / "C/SUB");
    fs::create_directories(work / "C/M");
    fs::create_directories(work / "C/Q2/B");
    fs::create_directories(work / "C/Q");
    fs::create_directories(work / "R/DEEP");
    Write(work / "C/A.TXT", "line one\r\nline two\nthree\r");
    Write(work / "C/B.BIN", std::string(40000, 'b'));
    Write(work / "C/SUB/F.TXT", "f");
    Write(work / "C/Q2/B/IN.TXT", "in");
    Write(work / "R/DEEP/G.TXT", "g");
    // Inside: through a folder the client can rename, a chain, across roots.
    fs::create_directory_symlink("../Q2/B", work / "C/M/L");
    fs::create_symlink("CH2", work / "C/CH1");
    fs::create_directory_symlink("SUB", work / "C/CH2");
    fs::create_directory_symlink("../C/SUB", work / "R/CSUB");
    // Out: only ever into the bait tree.
    fs::create_directory_symlink(bait, work / "C/OUT");
    fs::create_symlink(bait / "ZZBAIT.TXT", work / "C/LINK.TXT");
    fs::create_directory_symlink(bait / "inner", work / "R/AWAY");
    fs::create_directory_symlink(bait / "etc", work / "C/Q/B");
    fs::create_symlink("OUT", work / "C/CHOUT");
    // Changed long ago: what is read of these folders is kept.
    for (const auto& e : fs::recursive_directory_iterator(work)) {
      if (e.is_symlink() || !e.is_directory()) continue;
      timespec past[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
      utimensat(AT_FDCWD, e.path().c_str(), past, AT_SYMLINK_NOFOLLOW);
    }
    timespec past[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, (work / "C").c_str(), past, 0);
    utimensat(AT_FDCWD, (work / "R").c_str(), past, 0);
    fs::current_path(work);
  }

  static void Write(const fs::path& p, const std::string& s) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }

  // What happened in the bait since the last call, as inotify saw it.
  bool Touched() const {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (read(watch, buf, sizeof buf) > 0) any = true;
    return any;
  }

  // Names, sizes, modes and modification times of everything in the bait.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(bait)) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      m[e.path().string()] = std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return m;
  }
};

Fixture* gFixture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Fixture fixture;
  gFixture = &fixture;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace comdrive::testing;
  gFixture->Lay();
  FakeSerialDevices dev;
  FakeClock clock;
  MemoryLog log;
  DriveTable drives;
  DriveSetup setup;
  setup.DriveLetters = "C";
  setup.RootPaths[0] = gFixture->rootPath.c_str();
  drives.SetUp(setup);
  auto primitives = comdrive::MakeFilePrimitives();
  auto hostFs = std::make_unique<ServedTree>(*primitives, clock);
  hostFs->SetRoots(drives);
  ChannelTable channels(dev, clock);
  FileTable files(*hostFs);
  DirListing listing(drives, *hostFs);
  FileMaintenance maintenance(*hostFs);
  Link link(channels, drives, files, listing, maintenance, clock);
  channels.InitChannelTable();
  channels.ConfigureChannel(2, ChannelSettings{});
  if (!link.StartLink(2, &log, false)) std::abort();
  link.SetReportLevel(1);
  int msPerRun = data[0];
  dev.runLimit = 1 + data[0] % 7;  // runs of varying length
  dev.Feed(std::vector<std::uint8_t>(data + 1, data + size));
  // Enough rounds for every byte, then a silence long enough for a resync.
  std::size_t rounds = size + 64;
  for (std::size_t i = 0; i < rounds; ++i) {
    link.RunLink(LinkCommand::None, 20);
    clock.Advance(msPerRun);
    if (dev.input.empty() && channels.InputBuffered(2) == 0 && link.Idle()) break;
  }
  clock.Advance(10001);
  link.RunLink(LinkCommand::None, 20);
  files.CloseAllFiles();
  channels.CloseAllChannels();
  if (gFixture->Touched()) {
    std::fprintf(stderr, "the bait tree outside the served folders was opened, listed or changed\n");
    std::abort();
  }
  if (gFixture->Snapshot() != gFixture->baitSnapshot) {
    std::fprintf(stderr, "the bait tree outside the served folders changed\n");
    std::abort();
  }
  gFixture->Touched();  // the snapshot's own listing
  return 0;
}
