// comdrive-bench: speed and memory figures of the server, each measured
// beside its reference in the same run, as medians with min and max. Each
// section is a file of its own; `comdrive-bench SECTION` runs one.
#include "bench/bench_support.h"


int main(int argc, char** argv) {
  using namespace comdrive::bench;
  fs::path dir = fs::temp_directory_path() / ("comdrive-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::string only = argc > 1 ? argv[1] : "";
  struct Section {
    const char* name;
    void (*run)(const fs::path&);
  } sections[] = {{"turnaround", TurnaroundFigure}, {"dir", DirectoryFigures}, {"memory", MemoryFigures},
                  {"unthrottled", UnthrottledFigures}, {"throttled", ThrottledFigures}, {"tools", ReferenceTools},
                  {"reaction", ReactionFigures}, {"soak", SoakFigures}, {"windows", WindowsFigures},
                  {"peers", PeerFigures}, {"client", ClientFigures}};
  bool known = only.empty();
  std::string names;
  for (const Section& section : sections) {
    known = known || only == section.name;
    names += names.empty() ? section.name : std::string(", ") + section.name;
  }
  if (!known) {
    std::fprintf(stderr, "comdrive-bench: %s: no such section; one of %s\n", only.c_str(), names.c_str());
    fs::remove_all(dir);
    return 2;
  }
  auto begin = SteadyClock::now();
  std::printf("%-44s %10s %10s %10s %-6s  %-30s %s\n", "figure", "median", "min", "max", "unit", "reference", "goal");
  for (const Section& section : sections) {
    if (!only.empty() && only != section.name) continue;
    auto start = SteadyClock::now();
    section.run(dir);
    std::fprintf(stderr, "(%s: %.0f s)\n", section.name, Seconds(start));
  }
  std::printf("whole run: %.0f s\n", Seconds(begin));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

