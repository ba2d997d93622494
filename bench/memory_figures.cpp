// What the server holds in memory.
#include "bench/bench_support.h"

namespace comdrive::bench {

// Reads and then writes a file in one frame each way, at 1 MiB and at 3 MiB, and prints the
// server's peak resident memory. Each size gets a new server, because a process's peak never
// falls; a failed transfer still prints, marked as such.
void MemoryFigures(const fs::path& dir) {
  for (std::size_t mib : {1, 3}) {
    std::size_t size = mib * 1024 * 1024;
    Served s(dir / ("memory-" + std::to_string(mib)));
    std::string content = Content(size);
    Write(s.work / "C/IN.BIN", content);
    Client c{s.serverLine};
    if (!s.Ready(s.serverLine)) continue;
    bool ok = ReadFile(c, "IN      BIN", size, size) && WriteFile(c, "OUT     BIN", content, size);
    double kib = static_cast<double>(s.server->PeakResidentKiB());
    char figure[64];
    std::snprintf(figure, sizeof figure, "peak resident, %zu MiB each way%s", mib, ok ? "" : " (FAILED)");
    Row(figure, Stats{kib / 1024, kib / 1024, kib / 1024}, "MiB", "", "< 4 MiB, same for both");
  }
}

}  // namespace comdrive::bench
