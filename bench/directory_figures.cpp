// Listings and opens in a folder of 20,000 entries.
#include "bench/bench_support.h"

namespace comdrive::bench {

// Times listings and opens in a folder of 20,000 files by calling the listing and file table code
// in this process, with no server and no line between. The files are made once. Each run then
// builds fresh tree, listing and table objects over the same drive table and times four steps in
// order: a first listing, a repeat, an open in another letter case and an open by alias. A step
// that fails yields -1 and is left out of its row.
void DirectoryFigures(const fs::path& dir) {
  fs::path work = dir / "bigdir";
  fs::create_directories(work / "C");
  // Half 8.3 names, half long names that are listed by their aliases.
  for (int i = 0; i < 20000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, i % 2 == 0 ? "f%05d.dat" : "Long File Name %05d.data", i);
    std::FILE* f = std::fopen((work / "C" / name).c_str(), "wb");
    std::fclose(f);
  }
  // A served directory is not being written to while it is listed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The working directory belongs to the whole process, so it is put back after the last run; a
  // return in between would leave it changed for later sections.
  fs::path previous = fs::current_path();
  fs::current_path(work);
  DriveTable drives;
  DriveSetup setup;
  setup.DriveLetters = "C";
  drives.SetUp(setup);
  drives.InitDrives();
  std::unique_ptr<Clock> clock = MakeClock();
  static std::uint8_t out[kMaxPayload];
  const std::uint8_t all[11] = {'*', '*', '*', '*', '*', '*', '*', '*', '*', '*', '*'};
  std::vector<double> first;
  std::vector<double> again;
  std::vector<double> open;
  std::vector<double> openAlias;
  // 19999 is odd, so this name is one of the long ones made above.
  const std::string alias = MakeAlias("Long File Name 19999.data", 0);
  auto timeMs = [](const std::function<bool()>& work) {
    auto start = SteadyClock::now();
    bool ok = work();
    return ok ? Seconds(start) * 1000 : -1.0;
  };
  for (int run = 0; run < kRuns; ++run) {
    // A fresh server each run: the first listing reads the directory.
    auto primitives = MakeFilePrimitives();
    auto hostFs = std::make_unique<ServedTree>(*primitives, *clock);
    hostFs->SetRoots(drives);
    DirListing listing(drives, *hostFs);
    FileTable files(*hostFs);
    auto list = [&] {
      drives.SelectDrive(0);
      // Only a full buffer counts: 512 entries of 32 bytes make 16,384, which is kMaxPayload.
      return listing.ListDirectory(out, kMaxPayload, all, 0) == kMaxPayload;
    };
    double t = timeMs(list);
    if (t >= 0) first.push_back(t);
    t = timeMs(list);
    if (t >= 0) again.push_back(t);
    t = timeMs([&] {
      drives.SelectDrive(0);
      std::int32_t slot = -1;
      // 19998 is even, so the file on disk is f19998.dat and the open has to match across case.
      return files.OpenForRead("C:\\F19998.DAT", slot).Ok();
    });
    if (t >= 0) open.push_back(t);
    files.CloseAllFiles();
    t = timeMs([&] {
      drives.SelectDrive(0);
      std::int32_t slot = -1;
      return files.OpenForRead(("C:\\" + alias).c_str(), slot).Ok();
    });
    if (t >= 0) openAlias.push_back(t);
    files.CloseAllFiles();
  }
  fs::current_path(previous);
  Row("RDIR of 512 entries, 20,000 files, first", Summarise(first), "ms", "half of them aliased", "< 20 ms");
  Row("RDIR of 512 entries, 20,000 files, again", Summarise(again), "ms", "", "< 2 ms");
  Row("OPEN in another case, 20,000 files", Summarise(open), "ms", "", "< 5 ms");
  Row("OPEN by alias, 20,000 files", Summarise(openAlias), "ms", "", "< 5 ms");
}

}  // namespace comdrive::bench
