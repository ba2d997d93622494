// Arbitrary line bytes into a whole link engine: a scripted device, a clock
// the input drives, drive C and a -r root served from a scratch folder that
// also holds links leading out of them into a bait tree. Fails on any
// sanitizer report and on any change to the bait tree.
//
// The first input byte is the milliseconds the clock moves per RunLink, so
// inputs reach the silence rule and its resync as well.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "files/served_tree.h"
#include "platform/host_services.h"
#include "protocol/link.h"
#include "support/fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace comdrive;

struct Fixture {
  fs::path top;
  fs::path bait;
  std::string rootPath;
  std::map<std::string, std::string> baitSnapshot;

  Fixture() {
    char pattern[] = "/tmp/comdrive-fuzz-XXXXXX";
    top = mkdtemp(pattern);
    fs::path work = top / "work";
    bait = top / "bait";
    fs::create_directories(work / "C/SUB");
    fs::create_directories(work / "R/DEEP");
    fs::create_directories(bait / "inner");
    Write(work / "C/A.TXT", "line one\r\nline two\nthree\r");
    Write(work / "C/B.BIN", std::string(40000, 'b'));
    Write(work / "C/SUB/F.TXT", "f");
    Write(work / "R/DEEP/G.TXT", "g");
    Write(bait / "SECRET.TXT", "bait");
    Write(bait / "inner/X.TXT", "x");
    // Links out of the served folders: only ever into the bait tree.
    fs::create_directory_symlink(bait, work / "C/OUT");
    fs::create_symlink(bait / "SECRET.TXT", work / "C/LINK.TXT");
    fs::create_directory_symlink(bait / "inner", work / "R/AWAY");
    fs::current_path(work);
    rootPath = (work / "R").string();
    baitSnapshot = Snapshot();
  }
  ~Fixture() {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(top, ec);
  }

  static void Write(const fs::path& p, const std::string& s) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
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
  FakeSerialDevices dev;
  FakeClock clock;
  MemoryLog log;
  DriveTable drives;
  drives.DriveLetters = "C";
  drives.RootPaths[0] = gFixture->rootPath.c_str();
  auto primitives = comdrive::MakeFilePrimitives();
  auto hostFs = std::make_unique<ServedTree>(*primitives);
  const char* roots[kDriveCount];
  for (int i = 0; i < kDriveCount; ++i) roots[i] = drives.slots[i].root;
  hostFs->SetServedRoots(roots, kDriveCount);
  ChannelTable channels(dev, clock);
  FileTable files(drives, *hostFs);
  DirListing listing(drives, *hostFs);
  FileMaintenance maintenance(drives, *hostFs);
  Link link(channels, drives, files, listing, maintenance, clock);
  channels.InitChannelTable();
  channels.ConfigureChannel(2, 1, 1, 3, 0, 1, 11);
  if (!link.StartLink(2, &log, 0)) std::abort();
  link.reportLevel = 1;
  int msPerRun = data[0];
  dev.runLimit = 1 + data[0] % 7;  // runs of varying length
  dev.Feed(std::vector<std::uint8_t>(data + 1, data + size));
  // Enough rounds for every byte, then a silence long enough for a resync.
  std::size_t rounds = size + 64;
  for (std::size_t i = 0; i < rounds; ++i) {
    link.RunLink(0, 20);
    clock.Advance(msPerRun);
    if (dev.input.empty() && channels.InputBuffered(2) == 0 && link.Idle()) break;
  }
  clock.Advance(10001);
  link.RunLink(0, 20);
  files.CloseAllFiles();
  channels.CloseAllChannels();
  if (gFixture->Snapshot() != gFixture->baitSnapshot) {
    std::fprintf(stderr, "the bait tree outside the served folders changed\n");
    std::abort();
  }
  return 0;
}
