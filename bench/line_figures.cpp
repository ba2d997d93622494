// Throughput and turnaround of the server on a line, paced and unpaced.
#include "bench/bench_support.h"

namespace comdrive::bench {

// Measures the server on a line in three ways: transfers through a relay paced at the line rate,
// 16 MiB transfers with no relay against raw block writes, and the round trip of a small request.
// Each run of a transfer section starts its own server, waits until it answers, and only then
// takes times. Transfers that fail add no sample, so a row may rest on fewer runs than planned.
void ThrottledFigures(const fs::path& dir) {
  // Sizes that keep the whole run within minutes at 10,472 bytes/s.
  struct Kind {
    const char* figure;
    bool read;
    std::size_t size;
    // A piece equal to the size makes one frame; 48 KiB in pieces of 16,384 makes three.
    std::size_t piece;
  } kinds[] = {{"throttled READ 64 KiB, one frame", true, 64 * 1024, 64 * 1024},
               {"throttled READ 48 KiB, 16384-byte frames", true, 48 * 1024, kMaxPayload},
               {"throttled WRIT 64 KiB, one frame", false, 64 * 1024, 64 * 1024},
               {"throttled WRIT 48 KiB, 16384-byte frames", false, 48 * 1024, kMaxPayload}};
  for (const Kind& k : kinds) {
    std::string content = Content(k.size);
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
      Served s(dir / ("throttle-" + std::to_string(run)));
      Write(s.work / "C/DATA.BIN", content);
      PtyPair clientLine;
      // The client works on the master side of its pair, so the relay takes the slave side.
      testing::ThrottledRelay relay(s.serverLine.MasterFd(), clientLine.SlaveFd(), kLineBytesPerSecond);
      Client c{clientLine};
      if (!s.Ready(clientLine)) break;
      double t = 0;
      bool ok = k.read ? ReadFile(c, "DATA    BIN", k.size, k.piece, &t)
                       : WriteFile(c, "OUT     BIN", content, k.piece, &t);
      // The share of the line's rate that file data reached: 65,536 bytes in 6.26 s is about
      // 10,469 bytes/s, a ratio of 0.9996.
      if (ok) ratios.push_back(static_cast<double>(k.size) / t / kLineBytesPerSecond);
    }
    Row(k.figure, Summarise(ratios), "ratio", "10,472 bytes/s line", k.piece == k.size ? ">= 0.999" : "");
  }
}

// READ and WRIT of 16 MiB in one frame on an unpaced pseudo-terminal pair,
// against a program writing 16 KiB blocks to the same kind of pair.
void UnthrottledFigures(const fs::path& dir) {
  const std::size_t size = 16 * 1024 * 1024;
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::string content = Content(size);
  std::vector<double> readRatio, writeRatio, readCpu, writeCpu, blockRate;
  for (int run = 0; run < kRuns; ++run) {
    double reference = testing::BlockReference(size, kMaxPayload);
    if (reference <= 0) break;
    blockRate.push_back(mib / reference);
    Served s(dir / ("unthrottled-" + std::to_string(run)));
    Write(s.work / "C/BIG.BIN", content);
    Client c{s.serverLine};
    if (!s.Ready(s.serverLine)) break;
    // Read after the server has answered, so its start-up is not charged to the READ. Unlike t,
    // the CPU figure also takes in the open and close around the transfer.
    double cpu0 = s.server->CpuSeconds();
    double t = 0;
    if (ReadFile(c, "BIG     BIN", size, size, &t)) {
      // Reference time over own time, so higher is better: 0.5 means the server took twice as long
      // as the raw blocks.
      readRatio.push_back(reference / t);
      readCpu.push_back((s.server->CpuSeconds() - cpu0) / mib);
    }
    cpu0 = s.server->CpuSeconds();
    if (WriteFile(c, "OUT     BIN", content, size, &t)) {
      writeRatio.push_back(reference / t);
      writeCpu.push_back((s.server->CpuSeconds() - cpu0) / mib);
    }
  }
  Row("raw 16 KiB blocks on a pty pair (reference)", Summarise(blockRate), "MiB/s", "", "");
  Row("unthrottled READ 16 MiB, one frame", Summarise(readRatio), "ratio", "16 KiB blocks, same run", ">= 0.5");
  Row("unthrottled WRIT 16 MiB, one frame", Summarise(writeRatio), "ratio", "16 KiB blocks, same run", ">= 0.5");
  Row("server CPU per MiB, READ", Summarise(readCpu), "s/MiB", "", "<= 0.05");
  Row("server CPU per MiB, WRIT", Summarise(writeCpu), "s/MiB", "", "<= 0.05");

  // sz/rz through an unpaced relay between two pairs, for comparison.
  if (fs::exists("/usr/bin/sz") && fs::exists("/usr/bin/rz")) {
    std::vector<double> ratios;
    // With stdio set, both programs talk over their standard input and output, so no argument
    // needs the {line} placeholder.
    Tool zmodem{"", "/usr/bin/sz", {"-b", "-q", "DATA.BIN"}, "/usr/bin/rz", {"-b", "-y", "-q"}, true};
    for (int run = 0; run < kRuns; ++run) {
      double reference = testing::BlockReference(size, kMaxPayload);
      // At 1e12 bytes a second the relay's pacing adds practically nothing.
      double t = ToolSeconds(dir / ("unthrottled-sz-" + std::to_string(run)), content, zmodem, 1e12);
      if (t > 0 && reference > 0) ratios.push_back(reference / t);
    }
    Row("reference: sz/rz 16 MiB, unpaced relay", Summarise(ratios), "ratio", "16 KiB blocks, same run", "");
  }
}

void TurnaroundFigure(const fs::path& dir) {
  Served s(dir / "ping");
  Client c{s.serverLine};
  if (!s.Ready(s.serverLine)) return;
  std::vector<double> ms;
  for (int i = 0; i < 2000; ++i) {
    bool ok = false;
    auto start = SteadyClock::now();
    c.Call(Frame(0, 0, 0), ok);
    if (ok) ms.push_back(Seconds(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  Stats median = Summarise(ms);
  // With all 2000 replies in, the index is 2000 * 99 / 100 = 1980, which leaves 19 slower samples
  // above it. The index stays below the size for any count above zero, and it needs the sort
  // above, since Summarise sorts only its own copy.
  Stats p99{ms[ms.size() * 99 / 100], ms.front(), ms.back()};
  Row("PING turnaround, median of 2000", median, "ms", "", "< 1 ms");
  Row("PING turnaround, 99th percentile", p99, "ms", "", "");
}

}  // namespace comdrive::bench
