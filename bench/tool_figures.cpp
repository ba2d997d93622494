// The same file through other tools, as references.
#include "bench/bench_support.h"

namespace comdrive::bench {

// Seconds for a tool to move one file DATA.BIN, -1 when it did not arrive
// whole.
double ToolSeconds(const fs::path& work, const std::string& content, const Tool& tool, double bytesPerSecond) {
  return PeerSeconds(work, FileSet{{"DATA.BIN", content}}, tool, bytesPerSecond);
}

// A tool counts as present only when its sender and its receiver both exist; otherwise a "not
// installed" line takes the place of its row and the next tool is tried.
void ReferenceTools(const fs::path& dir) {
  std::string content = Content(48 * 1024);
  const Tool tools[] = {
      {"reference: sz/rz (ZMODEM), 48 KiB", "/usr/bin/sz", {"-b", "-q", "DATA.BIN"}, "/usr/bin/rz",
       {"-b", "-y", "-q"}, true},
      {"reference: C-Kermit, 48 KiB", "/usr/bin/kermit",
       {"-Y", "-B", "-q", "-l", "{line}", "-b", "115200", "-i", "-s", "DATA.BIN"}, "/usr/bin/kermit",
       {"-Y", "-B", "-q", "-l", "{line}", "-b", "115200", "-i", "-r"}, false},
  };
  for (const Tool& tool : tools) {
    if (!fs::exists(tool.sender) || !fs::exists(tool.receiver)) {
      std::printf("%-44s (not installed)\n", tool.figure);
      continue;
    }
    std::vector<double> ratios;
    for (int run = 0; run < kRuns; ++run) {
      // The run number and the sender's file name go into the directory, as in tool-0-sz, so no
      // two transfers share a DATA.BIN.
      double t = ToolSeconds(dir / ("tool-" + std::to_string(run) + "-" + fs::path(tool.sender).filename().string()),
                             content, tool, kLineBytesPerSecond);
      // Share of the line's raw rate: 49,152 bytes in 5 s over 10,472 bytes/s give about 0.94.
      // Failed runs (-1) are left out, so the summary may rest on fewer than kRuns values.
      if (t > 0) ratios.push_back(static_cast<double>(content.size()) / t / kLineBytesPerSecond);
    }
    Row(tool.figure, Summarise(ratios), "ratio", "10,472 bytes/s line", "");
  }
}

}  // namespace comdrive::bench
