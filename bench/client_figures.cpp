// comdrive-client at scale and over a noisy line.
#include "bench/bench_support.h"

namespace comdrive::bench {

// comdrive-client at scale: put -r into one big folder against get -r of
// the same tree, a listing of 100,000 entries against one of 5,000, and
// copies through a noisy line.
double ClientSeconds(const fs::path& local, const std::vector<std::string>& words, const std::string& device,
                     std::string* out = nullptr) {
  std::vector<std::string> args{device};
  args.insert(args.end(), words.begin(), words.end());
  auto start = SteadyClock::now();
  ChildProcess client(COMDRIVE_CLIENT, args, local.string());
  int status = client.Wait(1800000);
  double t = Seconds(start);
  if (out != nullptr) *out = client.Output();
  if (status != 0) std::fprintf(stderr, "comdrive-client %s failed (%d): %s\n", words[0].c_str(), status,
                                client.Errors().substr(0, 400).c_str());
  return status == 0 ? t : -1;
}

void ClientFigures(const fs::path& dir) {
  // 3,000 files of 1-2 KiB in one folder, put -r against get -r.
  {
    FileSet files;
    for (int i = 0; i < 3000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "TREE/F%05d.DAT", i);
      files.emplace_back(name, Content(1024 + static_cast<std::size_t>(i % 1024)));
    }
    std::vector<double> ratio;
    for (int round = 0; round < 3; ++round) {
      fs::path w = dir / ("client-tree-" + std::to_string(round));
      ComdriveRun get = ComdriveSeconds(w / "get", files, true, true, 1e12);
      ComdriveRun put = ComdriveSeconds(w / "put", files, false, true, 1e12);
      std::error_code ec;
      fs::remove_all(w, ec);
      if (get.seconds > 0 && put.seconds > 0) ratio.push_back(put.seconds / get.seconds);
    }
    Row("put -r / get -r, 3,000 files in one folder", Summarise(ratio), "ratio", "time over time, same round", "<= 3");
  }
  // ls of 100,000 entries against 5,000.
  {
    std::vector<double> ratio;
    std::vector<double> big;
    for (int round = 0; round < 3; ++round) {
      double seconds[2] = {-1, -1};
      int counts[2] = {5000, 100000};
      for (int k = 0; k < 2; ++k) {
        Served s(dir / ("client-ls-" + std::to_string(round) + "-" + std::to_string(k)));
        fs::create_directories(s.work / "C/MANY");
        for (int i = 0; i < counts[k]; ++i) {
          char name[32];
          std::snprintf(name, sizeof name, "F%d.DAT", i);
          std::FILE* f = std::fopen((s.work / "C/MANY" / name).c_str(), "wb");
          if (f != nullptr) std::fclose(f);
        }
        if (!s.Ready(s.serverLine)) continue;
        PtyPair clientLine;
        testing::ThrottledRelay relay(s.serverLine.MasterFd(), clientLine.MasterFd(), 1e12);
        std::string out;
        seconds[k] = ClientSeconds(s.work, {"ls", "C:\\MANY"}, clientLine.SlavePath(), &out);
        long lines = std::count(out.begin(), out.end(), '\n');
        if (lines != counts[k]) {
          std::fprintf(stderr, "ls listed %ld of %d\n", lines, counts[k]);
          seconds[k] = -1;
        }
        std::error_code ec;
        fs::remove_all(s.work, ec);
      }
      if (seconds[0] > 0 && seconds[1] > 0) {
        ratio.push_back(seconds[1] / seconds[0]);
        big.push_back(seconds[1]);
      }
    }
    Row("ls 100,000 entries / ls 5,000", Summarise(ratio), "ratio", "time over time, same round", "<= 20");
    Row("ls 100,000 entries", Summarise(big), "s", "", "");
  }
  // A copy of 100 MB cut short after some 40 MB, then gone on with -c:
  // the bytes the line carried for it against the part that was missing.
  // Each piece of file data travels in a frame of its own, and the CRC-32
  // asked at the start and the end take a few frames more.
  {
    const std::size_t size = 100u << 20;
    std::string data = Content(size);
    for (bool get : {true, false}) {
      Served s(dir / (get ? "client-resume-get" : "client-resume-put"));
      fs::create_directories(s.work / "local");
      Write(get ? s.work / "C/BIG.BIN" : s.work / "local/big.bin", data);
      if (!s.Ready(s.serverLine)) continue;
      PtyPair clientLine;
      // Bytes at the speed of a fast USB adapter's line (about 11.5 MB/s
      // would be 115,200 kbit/s; this is 2 MB/s), so the cut falls mid-copy.
      testing::ThrottledRelay relay(s.serverLine.MasterFd(), clientLine.MasterFd(), 2e6);
      std::vector<std::string> words = get ? std::vector<std::string>{"-q", "get", "C:\\BIG.BIN", "big.bin"}
                                           : std::vector<std::string>{"-q", "put", "big.bin", "C:\\BIG.BIN"};
      auto part = [&] {
        if (get) return fs::exists(s.work / "local/big.bin.comdrive-part") ? s.work / "local/big.bin.comdrive-part" : fs::path();
        for (const auto& e : fs::directory_iterator(s.work / "C")) {
          if (e.path().extension() == ".$$$") return e.path();
        }
        return fs::path();
      };
      {
        std::vector<std::string> args{clientLine.SlavePath()};
        args.insert(args.end(), words.begin(), words.end());
        ChildProcess cut(COMDRIVE_CLIENT, args, (s.work / "local").string());
        std::error_code ec;
        for (int i = 0; i < 60000 && (part().empty() || fs::file_size(part(), ec) < 40u << 20); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cut.Signal(SIGKILL);
        cut.Wait(10000);
      }
      // What was on the line when the client was killed lands first: the
      // part stops growing, and the replies the server still had under way
      // have crossed the relay.
      std::uintmax_t had = 0;
      long long crossed = -1;
      for (int still = 0; still < 5; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        std::error_code ec;
        std::uintmax_t now = part().empty() ? 0 : fs::file_size(part(), ec);
        long long moved = relay.FromA() + relay.FromB();
        still = now == had && moved == crossed ? still + 1 : 0;
        had = now;
        crossed = moved;
      }
      // Counted as the sending side gives bytes to the line: what the
      // killed client's side left queued toward it is not this run's.
      long long before = get ? relay.TakenFromA() : relay.TakenFromB();
      words.insert(words.begin() + 2, "-c");
      double t = ClientSeconds(s.work / "local", words, clientLine.SlavePath());
      long long carried = (get ? relay.TakenFromA() : relay.TakenFromB()) - before;
      long long missing = static_cast<long long>(size - had);
      // A READ reply carries up to 256 KiB in 9 bytes of frame; a WRTC up
      // to 16,372 in 13 (its CRC-32 too).
      long long piece = get ? 256 * 1024 : kMaxPayload - 12;
      long long frame = get ? 9 : 13;
      long long pieces = (missing + piece - 1) / piece;
      std::printf("%-44s %10lld %10s %10s %-6s  %-30s %s\n",
                  get ? "get -c of 100 MB: bytes beyond the missing part" : "put -c of 100 MB: bytes beyond the missing part",
                  t > 0 ? carried - missing : -1, "", "", "bytes",
                  ("missing " + std::to_string(missing) + ", " + std::to_string(pieces) + " pieces").c_str(),
                  ("<= one piece + frames = " + std::to_string(piece + frame * pieces)).c_str());
      std::error_code ec;
      fs::remove_all(s.work, ec);
    }
  }
  // Copies of 100 KiB each way through a line that flips one bit in
  // 100,000 and drops one byte in 500,000: how many complete, and right.
  {
    Served s(dir / "client-noise");
    std::string data = Content(100 * 1024);
    Write(s.work / "C/DATA.BIN", data);
    fs::create_directories(s.work / "local");
    Write(s.work / "local/up.bin", data);
    if (!s.Ready(s.serverLine)) return;
    PtyPair clientLine;
    testing::NoisyRelay relay(s.serverLine.MasterFd(), clientLine.MasterFd(), 100000, 500000, 4242);
    int copies = 0;
    int right = 0;
    auto start = SteadyClock::now();
    for (int i = 0; i < 24; ++i) {
      bool get = i % 2 == 0;
      char text[32];
      std::snprintf(text, sizeof text, "C%d.BIN", i);
      std::string name = text;
      double t = ClientSeconds(s.work / "local",
                               get ? std::vector<std::string>{"-q", "get", "C:\\DATA.BIN", name}
                                   : std::vector<std::string>{"-q", "put", "up.bin", "C:\\" + name},
                               clientLine.SlavePath());
      ++copies;
      fs::path landed = get ? s.work / "local" / name : s.work / "C" / name;
      std::ifstream in(landed, std::ios::binary);
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (t > 0 && got == data) ++right;
    }
    std::printf("%-44s %10d %10s %10s %-6s  %-30s %s\n", "noisy line: copies complete and right", right,
                std::to_string(copies).c_str(), "", "of", "1 flip/100,000, 1 drop/500,000",
                "all");
    std::printf("%-44s %10.0f %10s %10s %-6s  %-30s %s\n", "noisy line: seconds for them all", Seconds(start), "",
                "", "s", std::to_string(relay.Disturbances()).c_str(), "");
  }
}

}  // namespace comdrive::bench
