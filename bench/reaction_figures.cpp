// How soon keys and signals act.
#include "bench/bench_support.h"

namespace comdrive::bench {

// Milliseconds from a key or a signal to its effect: the exit for ESC and
// SIGTERM, "PAUSE ON" in the log for F1. `busy`: in the middle of a 1 MiB
// READ on a paced 115200 line.
double ReactionMs(const fs::path& work, const std::string& what, bool busy) {
  PtyPair console;
  Served s(work, {"-oLOG.TXT", "-keys"}, console.SlavePath());
  Write(s.work / "C/BIG.BIN", Content(1024 * 1024));
  PtyPair clientLine;
  testing::ThrottledRelay relay(s.serverLine.MasterFd(), clientLine.SlaveFd(), kLineBytesPerSecond);
  Client c{clientLine};
  if (!s.Ready(clientLine)) return -1;
  std::atomic<bool> done{false};
  std::thread drain;
  if (busy) {
    bool ok = false;
    FrameHeader h;
    c.Call(Frame(13, 0, 0), ok);
    c.Call(Frame(7, 0, 11, Name("BIG     BIN")), ok, &h);
    if (!ok || h.index > 9) return -1;
    clientLine.WriteAll(Frame(10, h.index, 1024 * 1024));
    drain = std::thread([&] {
      while (!done) clientLine.ReadFor(50);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = SteadyClock::now();
  double ms = -1;
  if (what == "F1") {
    console.WriteAll({0x1b, 'O', 'P'});
    while (Seconds(start) < 10) {
      std::ifstream in(s.work / "LOG.TXT");
      std::string log((std::istreambuf_iterator<char>(in)), {});
      if (log.find("PAUSE ON\n") != std::string::npos) {
        ms = Seconds(start) * 1000;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  } else {
    if (what == "ESC") {
      console.WriteAll({0x1b});
    } else {
      s.server->Signal(ChildProcess::TerminateSignal());
    }
    if (s.server->Wait(10000) == 1) ms = Seconds(start) * 1000;
  }
  done = true;
  if (drain.joinable()) drain.join();
  return ms;
}

void ReactionFigures(const fs::path& dir) {
  for (bool busy : {false, true}) {
    for (const char* what : {"ESC", "SIGTERM", "F1"}) {
      std::vector<double> ms;
      for (int run = 0; run < kRuns; ++run) {
        double t = ReactionMs(dir / ("react-" + std::string(what) + std::to_string(busy) + std::to_string(run)), what,
                              busy);
        if (t >= 0) ms.push_back(t);
      }
      char figure[64];
      std::snprintf(figure, sizeof figure, "%s acted on, %s", what, busy ? "mid 1 MiB READ" : "link idle");
      Row(figure, Summarise(ms), "ms", "", "< 50 ms");
    }
  }
  // An idle server sleeps: its CPU ticks over a minute.
  Served s(dir / "idle");
  if (!s.Ready(s.serverLine)) return;
  double cpu0 = s.server->CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  double ticks = (s.server->CpuSeconds() - cpu0) * static_cast<double>(sysconf(_SC_CLK_TCK));
  Row("idle server, CPU ticks in 60 s", Stats{ticks, ticks, ticks}, "ticks", "", "0");
}

}  // namespace comdrive::bench
