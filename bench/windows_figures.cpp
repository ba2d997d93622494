// The Windows build under wine beside the Linux build.
#include "bench/bench_support.h"

namespace comdrive::bench {

// The Windows build under wine, and the Linux build, each on its own
// pseudo-terminal pair in the same run: PING turnaround, a 4 MiB READ and
// WRIT in one frame, and ESC with the link idle (soon and long after the last
// request) and with a reply held by a client that stopped reading.
// comdrive.exe reaches its line through wine's serial layer (COM3, mapped by scripts/bench onto the pair).
void WindowsFigures(const fs::path& dir) {
  const char* exe = std::getenv("COMDRIVE_WINDOWS_EXE");
  const char* ports = std::getenv("COMDRIVE_WINE_PORTS");
  if (exe == nullptr || ports == nullptr) {
    std::printf("(windows: scripts/bench builds comdrive.exe and prepares wine for this section)\n");
    return;
  }
  const std::size_t size = 4 * 1024 * 1024;
  const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
  std::string content = Content(size);
  struct Build {
    std::vector<double> ping, read, write, cpu, esc, escQuiet, escHeld;
  } linux, windows;
  for (int run = 0; run < 12; ++run) {
    for (bool onWindows : {false, true}) {
      Build& b = onWindows ? windows : linux;
      // Transfers without a console (the first three runs), ESC with one:
      // wine looks at a console at every wait, which costs transfers there.
      bool keys = run >= 3;
      fs::path work = dir / ("windows-" + std::to_string(run) + (onWindows ? "-exe" : "-elf"));
      fs::create_directories(work / "C");
      Write(work / "C/BIG.BIN", content);
      PtyPair line;
      PtyPair console;
      std::unique_ptr<ChildProcess> server;
      if (onWindows) {
        fs::path com3 = fs::path(ports) / "com3";
        fs::path fresh = com3.string() + ".new";
        fs::remove(fresh);
        fs::create_symlink(line.SlavePath(), fresh);
        fs::rename(fresh, com3);
        server = std::make_unique<ChildProcess>("/usr/bin/wine", std::vector<std::string>{exe, "-p3", "-dC", "-oNUL"},
                                                work.string(), keys ? console.SlavePath() : "");
      } else {
        server = std::make_unique<ChildProcess>(COMDRIVE_BINARY,
                                                std::vector<std::string>{"--device=" + line.SlavePath(), "-dC", "-oNUL"},
                                                work.string(), keys ? console.SlavePath() : "");
      }
      Client c{line};
      bool ok = false;
      for (int wait = 0; wait < 300 && !ok; ++wait) {
        c.Call(Frame(0, 0, 0), ok);  // the first answer tells it is up
      }
      if (!ok) continue;
      if (keys) {
        // ESC with the link idle, 300 ms after the last request (runs 3 to
        // 5), while the server's output waits for a client that asked for
        // 4 MiB and reads none of it (runs 6 to 8), and 2 s after the last
        // request (runs 9 to 11): from the key to the exit.
        bool held = run >= 6 && run < 9;
        bool quiet = run >= 9;
        if (held) {
          FrameHeader h;
          c.Call(Frame(13, 0, 0), ok);
          c.Call(Frame(7, 0, 11, Name("BIG     BIN")), ok, &h);
          if (!ok || h.index > 9 || !line.WriteAll(Frame(10, h.index, static_cast<std::int32_t>(size)))) continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(held ? 1000 : quiet ? 2000 : 300));
        auto start = SteadyClock::now();
        console.WriteAll({0x1b});
        if (server->Wait(10000) == 1) (held ? b.escHeld : quiet ? b.escQuiet : b.esc).push_back(Seconds(start) * 1000);
        continue;
      }
      std::vector<double> ms;
      for (int i = 0; i < 500; ++i) {
        auto start = SteadyClock::now();
        c.Call(Frame(0, 0, 0), ok);
        if (ok) ms.push_back(Seconds(start) * 1000);
      }
      b.ping.push_back(Summarise(ms).median);
      double cpu0 = server->CpuSeconds();
      double t = 0;
      if (ReadFile(c, "BIG     BIN", size, size, &t)) b.read.push_back(mib / t);
      if (WriteFile(c, "OUT     BIN", content, size, &t)) b.write.push_back(mib / t);
      b.cpu.push_back((server->CpuSeconds() - cpu0) / (2 * mib));
    }
  }
  auto ratios = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
  };
  Row("Linux build: PING turnaround", Summarise(linux.ping), "ms", "", "");
  Row("Windows build under wine: PING turnaround", Summarise(windows.ping), "ms", "", "");
  Row("Linux build: READ 4 MiB, one frame", Summarise(linux.read), "MiB/s", "", "");
  Row("Windows build under wine: READ 4 MiB", Summarise(windows.read), "MiB/s", "", "");
  Row("Windows/Linux READ rate", Summarise(ratios(windows.read, linux.read)), "ratio", "Linux build, same run", "");
  Row("Windows build under wine: WRIT 4 MiB", Summarise(windows.write), "MiB/s", "", "");
  Row("Windows/Linux WRIT rate", Summarise(ratios(windows.write, linux.write)), "ratio", "Linux build, same run", "");
  Row("Windows build under wine: CPU per MiB", Summarise(windows.cpu), "s/MiB", "wine's own work included", "");
  Row("Linux build: ESC acted on, link idle", Summarise(linux.esc), "ms", "", "< 50 ms");
  Row("Windows build under wine: ESC acted on", Summarise(windows.esc), "ms", "link idle", "< 50 ms");
  Row("Linux build: ESC, 2 s after the last request", Summarise(linux.escQuiet), "ms", "", "< 50 ms");
  Row("Windows build under wine: ESC, 2 s quiet", Summarise(windows.escQuiet), "ms", "", "< 50 ms");
  Row("Linux build: ESC acted on, reply held", Summarise(linux.escHeld), "ms", "", "< 50 ms");
  Row("Windows build under wine: ESC, reply held", Summarise(windows.escHeld), "ms", "", "< 50 ms");

  // A virtual machine's serial port offered as a named pipe: its far end is
  // pipe-ping.exe, which times 500 PINGs; the same against COM3 above.
  const char* pinger = std::getenv("COMDRIVE_PIPE_PING_EXE");
  if (pinger == nullptr) {
    std::printf("(windows pipe: scripts/bench builds pipe-ping.exe for this figure)\n");
    return;
  }
  std::vector<double> pipe;
  std::vector<double> pipeCpu;
  for (int run = 0; run < 3; ++run) {
    fs::path work = dir / ("windows-pipe-" + std::to_string(run));
    fs::create_directories(work / "C");
    std::string name = "\\\\.\\pipe\\comdrive-bench-" + std::to_string(run);
    ChildProcess far("/usr/bin/wine", {pinger, name, "500"}, work.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pipe is made before the server looks
    ChildProcess server("/usr/bin/wine", {exe, "--device=" + name, "-dC", "-oNUL"}, work.string());
    for (int wait = 0; wait < 1200 && far.Output().empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (far.Output().empty()) continue;
    pipe.push_back(std::atof(far.Output().c_str()));
    // The pipe open and quiet: the server waits in the system, not in a loop.
    double cpu0 = server.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pipeCpu.push_back((server.CpuSeconds() - cpu0) / 2 * 100);
    far.Wait(10000);
    server.Signal(SIGINT);
    server.Wait(10000);
  }
  Row("Windows build under wine: PING on a pipe", Summarise(pipe), "ms", "", "");
  std::vector<double> ratio;
  double com = Summarise(windows.ping).median;
  for (double p : pipe) ratio.push_back(com > 0 ? p / com : 0);
  Row("Windows build: pipe/COM PING turnaround", Summarise(ratio), "ratio", "COM3, same run", "< 2");
  Row("Windows build under wine: CPU, pipe quiet 2 s", Summarise(pipeCpu), "%", "", "~0");
}

}  // namespace comdrive::bench
