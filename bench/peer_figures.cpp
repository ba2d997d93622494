// comdrive-client beside ZMODEM and C-Kermit, file sets through one relay.
#include "bench/bench_support.h"

namespace comdrive::bench {

// comdrive beside ZMODEM (sz/rz) and C-Kermit: the same files through the
// same kind of relay between two pseudo-terminal pairs, unpaced (as a PC
// emulator's TCP line or a fast USB link gives) and paced like a 115200
// bit/s line. comdrive is comdrive-client against the server; each figure
// is comdrive's time over the peer's, rounds interleaved.
void WriteSet(const fs::path& dir, const FileSet& files) {
  for (const auto& [name, content] : files) {
    fs::create_directories((dir / name).parent_path());
    Write(dir / name, content);
  }
}

// Every file of the set arrived whole somewhere under `dir` (a peer may
// leave out the folders).
bool SetArrived(const fs::path& dir, const FileSet& files) {
  std::error_code ec;
  std::map<std::string, std::uintmax_t> found;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) found[e.path().filename().string()] = e.file_size();
  }
  for (const auto& [name, content] : files) {
    auto it = found.find(fs::path(name).filename().string());
    if (it == found.end() || it->second != content.size()) return false;
  }
  return true;
}

// Seconds for a peer to move the set, -1 when it did not arrive whole. The
// time runs from the sender's start to its end, once the receiver has
// acknowledged every byte; the receiver's own end is not timed, since rz
// then waits up to 30 s for the sender's last "OO", which a pseudo-terminal
// can lose when the sender closes it at once. The sender starts first and
// waits for the receiver, as a user would run them.
double PeerSeconds(const fs::path& work, const FileSet& files, const Tool& tool, double bytesPerSecond) {
  fs::create_directories(work / "src");
  fs::create_directories(work / "dst");
  WriteSet(work / "src", files);
  PtyPair sending;
  PtyPair receiving;
  testing::ThrottledRelay relay(sending.MasterFd(), receiving.MasterFd(), bytesPerSecond);
  std::vector<std::string> send;
  for (const std::string& a : tool.sendArgs) {
    if (a == "{files}") {
      for (const auto& f : files) send.push_back(f.first);
    } else {
      send.push_back(a == "{line}" ? sending.SlavePath() : a);
    }
  }
  std::vector<std::string> receive = tool.receiveArgs;
  for (std::string& a : receive) a = a == "{line}" ? receiving.SlavePath() : a;
  auto start = SteadyClock::now();
  ChildProcess out(tool.sender, send, (work / "src").string(), tool.stdio ? sending.SlavePath() : "", tool.stdio);
  ChildProcess in(tool.receiver, receive, (work / "dst").string(), tool.stdio ? receiving.SlavePath() : "", tool.stdio);
  int sent = out.Wait(600000);
  double t = Seconds(start);
  int status = sent == 0 ? in.Wait(60000) : -1;
  return status == 0 && SetArrived(work / "dst", files) ? t : -1;
}

// Seconds for a file's bytes alone to cross the same kind of relay: dd
// writes them in 16 KiB blocks on one end and dd reads them on the other,
// with no protocol at all. No tool that moves the bytes as they are can do
// better through this relay, so this over sz's time is the floor of the
// get / sz figure. -1 when they did not arrive whole.
double BytesAloneSeconds(const fs::path& work, const std::string& content, double bytesPerSecond) {
  fs::create_directories(work);
  Write(work / "BIG.BIN", content);
  PtyPair sending;
  PtyPair receiving;
  testing::ThrottledRelay relay(sending.MasterFd(), receiving.MasterFd(), bytesPerSecond);
  auto start = SteadyClock::now();
  ChildProcess in("/bin/dd",
                  {"if=" + receiving.SlavePath(), "of=OUT.BIN", "bs=16384", "count=" + std::to_string(content.size()),
                   "iflag=count_bytes,fullblock", "status=none"},
                  work.string());
  ChildProcess out("/bin/dd", {"if=BIG.BIN", "of=" + sending.SlavePath(), "bs=16384", "status=none"}, work.string());
  int got = in.Wait(600000);
  double t = Seconds(start);
  int sent = out.Wait(60000);
  std::error_code ec;
  bool whole = got == 0 && sent == 0 && fs::file_size(work / "OUT.BIN", ec) == content.size();
  return whole ? t : -1;
}

// comdrive-client moving the set: `get` (from the server's drive C to
// here) or `put` (here to there), a tree with -r.
ComdriveRun ComdriveSeconds(const fs::path& work, const FileSet& files, bool get, bool tree, double bytesPerSecond) {
  ComdriveRun run;
  fs::create_directories(work / "local");
  Served s(work / "server");
  WriteSet(get ? s.work / "C" : work / "local", files);
  if (!s.Ready(s.serverLine)) return run;
  PtyPair clientLine;
  testing::ThrottledRelay relay(s.serverLine.MasterFd(), clientLine.MasterFd(), bytesPerSecond);
  std::vector<std::string> args{clientLine.SlavePath()};
  std::string one = files.front().first;
  if (get) {
    std::vector<std::string> more = tree ? std::vector<std::string>{"get", "-r", "C:\\TREE", "TREE"}
                                         : std::vector<std::string>{"get", "C:\\" + one, one};
    args.insert(args.end(), more.begin(), more.end());
  } else {
    std::vector<std::string> more = tree ? std::vector<std::string>{"put", "-r", "TREE", "C:\\TREE"}
                                         : std::vector<std::string>{"put", one, "C:\\" + one};
    args.insert(args.end(), more.begin(), more.end());
  }
  double cpu0 = s.server->CpuSeconds();
  auto start = SteadyClock::now();
  ChildProcess client(COMDRIVE_CLIENT, args, (work / "local").string());
  int status = client.Wait(600000);
  double t = Seconds(start);
  run.serverCpu = s.server->CpuSeconds() - cpu0;
  bool whole = status == 0 && SetArrived(get ? work / "local" : s.work / "C", files);
  if (!whole) std::fprintf(stderr, "comdrive-client failed (%d): %s\n", status, client.Errors().c_str());
  run.seconds = whole ? t : -1;
  return run;
}

// 2,000 files of 1 to 8 KiB in 20 folders (or fewer), names unique across
// the tree so that peers which drop the folders still keep every file.
FileSet SmallFiles(int count, int folders) {
  FileSet files;
  std::mt19937 random(7);
  for (int i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "TREE/D%02d/F%05d.DAT", i % folders, i);
    std::size_t size = 1024 + random() % (7 * 1024 + 1);
    files.emplace_back(name, Content(size));
  }
  return files;
}

void PeerFigures(const fs::path& dir) {
  const int kRounds = 3;
  const Tool zmodem{"", "/usr/bin/sz", {"-b", "-q", "{files}"}, "/usr/bin/rz", {"-b", "-y", "-q"}, true};
  const Tool kermit{"", "/usr/bin/kermit", {"-Y", "-B", "-q", "-l", "{line}", "-b", "115200", "-i", "-s", "{files}"},
                    "/usr/bin/kermit", {"-Y", "-B", "-q", "-l", "{line}", "-b", "115200", "-i", "-r"}, false};
  bool haveKermit = fs::exists(kermit.sender);
  if (!fs::exists(zmodem.sender) || !fs::exists(zmodem.receiver)) {
    std::printf("%-44s (sz/rz not installed)\n", "peers");
    return;
  }
  struct Case {
    const char* name;
    FileSet files;
    bool tree;
    double rate;
  };
  std::vector<Case> cases;
  cases.push_back({"8 MiB file, unpaced", {{"BIG.BIN", Content(8u << 20)}}, false, 1e12});
  cases.push_back({"64 MiB file, unpaced", {{"BIG.BIN", Content(64u << 20)}}, false, 1e12});
  cases.push_back({"2,000 files of 1-8 KiB in 20 folders, unpaced", SmallFiles(2000, 20), true, 1e12});
  cases.push_back({"128 KiB file, paced 115200 bit/s", {{"BIG.BIN", Content(128u << 10)}}, false, kLineBytesPerSecond});
  cases.push_back({"50 files of 1-8 KiB, paced 115200 bit/s", SmallFiles(50, 5), true, kLineBytesPerSecond});
  int n = 0;
  for (const Case& c : cases) {
    std::vector<double> getZ, putZ, getK, putK, cpuPerMiB, cpuTree, lineShare, floorZ, getFloor;
    bool paced = c.rate < 1e9;
    double bytes = 0;
    for (const auto& f : c.files) bytes += static_cast<double>(f.second.size());
    for (int round = 0; round < kRounds; ++round) {
      fs::path w = dir / ("peers-" + std::to_string(n++));
      ComdriveRun get = ComdriveSeconds(w / "get", c.files, true, c.tree, c.rate);
      ComdriveRun put = c.tree ? ComdriveRun{} : ComdriveSeconds(w / "put", c.files, false, false, c.rate);
      double z = PeerSeconds(w / "sz", c.files, zmodem, c.rate);
      double k = haveKermit ? PeerSeconds(w / "kermit", c.files, kermit, c.rate) : -1;
      double alone = c.tree || paced ? -1 : BytesAloneSeconds(w / "dd", c.files.front().second, c.rate);
      std::error_code ec;
      fs::remove_all(w, ec);
      if (get.seconds > 0 && z > 0) getZ.push_back(get.seconds / z);
      if (put.seconds > 0 && z > 0) putZ.push_back(put.seconds / z);
      if (get.seconds > 0 && k > 0) getK.push_back(get.seconds / k);
      if (alone > 0 && z > 0) floorZ.push_back(alone / z);
      if (alone > 0 && get.seconds > 0) getFloor.push_back(get.seconds / alone);
      if (put.seconds > 0 && k > 0) putK.push_back(put.seconds / k);
      if (get.seconds > 0 && !c.tree) cpuPerMiB.push_back(get.serverCpu / (bytes / 1048576.0));
      if (put.seconds > 0) cpuPerMiB.push_back(put.serverCpu / (bytes / 1048576.0));
      if (get.seconds > 0 && c.tree) cpuTree.push_back(get.serverCpu);
      if (get.seconds > 0 && c.rate < 1e9) lineShare.push_back(bytes / get.seconds / c.rate);
    }
    std::printf("%s\n", c.name);
    Row(c.tree ? "  get -r / sz" : "  get / sz", Summarise(getZ), "ratio", "time over time, same round",
        paced || c.tree ? "<= 1.0" : "<= 1.0");
    if (!c.tree) Row("  put / rz", Summarise(putZ), "ratio", "time over time, same round", paced ? "" : "<= 1.0");
    if (!floorZ.empty()) {
      Row("  bytes alone (dd to dd) / sz", Summarise(floorZ), "ratio", "floor of get/sz and put/rz", "");
      Row("  get / bytes alone", Summarise(getFloor), "ratio", "time over time, same round", "");
    }
    if (haveKermit) {
      Row(c.tree ? "  get -r / Kermit" : "  get / Kermit", Summarise(getK), "ratio", "time over time, same round", "");
      if (!c.tree) Row("  put / Kermit", Summarise(putK), "ratio", "time over time, same round", "");
    }
    if (!cpuPerMiB.empty() && !paced) Row("  server CPU per MiB", Summarise(cpuPerMiB), "s/MiB", "", "<= 0.01");
    if (!cpuTree.empty() && !paced) Row("  server CPU, whole tree", Summarise(cpuTree), "s", "", "< 0.5");
    if (!lineShare.empty() && !c.tree) Row("  get, share of the line", Summarise(lineShare), "ratio", "10,472 bytes/s", ">= 0.995");
  }
}

}  // namespace comdrive::bench
