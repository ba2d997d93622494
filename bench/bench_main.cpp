// comdrive-bench: speed and memory figures of the server, each measured
// beside its reference in the same run, as medians with min and max.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "files/dir_listing.h"
#include "files/file_table.h"
#include "files/served/served_tree.h"
#include "files/short_names.h"
#include "platform/host_services.h"
#include "posix_testing/child_process.h"
#include "posix_testing/pty_pair.h"
#include "posix_testing/relay.h"
#include "wire/frame.h"

namespace comdrive {
namespace {

using testing::ChildProcess;
using testing::PtyPair;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLineBytesPerSecond = 115200.0 / 11.0;  // 8O1: 11 bits a byte
constexpr int kRuns = 5;

double Seconds(SteadyClock::time_point since) { return std::chrono::duration<double>(SteadyClock::now() - since).count(); }

struct Stats {
  double median = 0, min = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return Stats{v[v.size() / 2], v.front(), v.back()};
}

void Row(const char* figure, const Stats& s, const char* unit, const char* reference, const char* goal) {
  std::printf("%-44s %10.4f %10.4f %10.4f %-6s  %-30s %s\n", figure, s.median, s.min, s.max, unit, reference, goal);
  std::fflush(stdout);
}

// A request whose length field may differ from its payload (READ asks for
// a count and carries none).
Bytes Frame(std::uint8_t code, std::uint8_t index, std::int32_t length, const Bytes& payload = {}) {
  FrameHeader h;
  h.code = code;
  h.index = index;
  h.length = length;
  return EncodeFrame(h, payload.data(), payload.size());
}

Bytes Name(const char* packed) { return Bytes(packed, packed + 11); }

// A client on the master side of a pseudo-terminal pair.
struct Client {
  PtyPair& line;
  // Returns the reply payload; `ok` tells whether a whole reply came.
  Bytes Call(const Bytes& request, bool& ok, FrameHeader* header = nullptr) {
    ok = line.WriteAll(request);
    ReplyFrame reply;
    std::int32_t most = request[0] == static_cast<std::uint8_t>(CommandCode::READ) ? GetLe32(&request[4]) : kMaxPayload;
    ok = ok && ReadReply(line, 60000, reply, most > kMaxPayload ? most : kMaxPayload) == ReplyRead::Whole;
    if (header != nullptr) *header = reply.header;
    ok = ok && reply.header.code == REPLY_ACK;
    return reply.payload;
  }
};

// One server on a pseudo-terminal pair, serving drive C of a scratch folder.
struct Served {
  // `console` (a terminal's path) becomes the server's standard input.
  explicit Served(const fs::path& dir, std::vector<std::string> more = {"-oNUL"}, const std::string& console = "")
      : work(dir) {
    fs::create_directories(work / "C");
    std::vector<std::string> args{"--device=" + serverLine.SlavePath(), "-dC"};
    args.insert(args.end(), more.begin(), more.end());
    server = std::make_unique<ChildProcess>(COMDRIVE_BINARY, args, work.string(), console);
  }
  // The figures are taken by then: the server is stopped without waiting
  // for its orderly shutdown.
  ~Served() = default;
  bool Ready(PtyPair& line) {
    Client c{line};
    bool ok = false;
    c.Call(Frame(0, 0, 0), ok);
    return ok;
  }
  fs::path work;
  PtyPair serverLine;
  std::unique_ptr<ChildProcess> server;
};

std::string Content(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

void Write(const fs::path& p, const std::string& s) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

// Reads NAME in READs of `piece` bytes; true when every byte came.
// `seconds` receives the time of the READ exchanges alone.
bool ReadFile(Client& c, const char* name, std::size_t size, std::size_t piece, double* seconds = nullptr) {
  bool ok = false;
  c.Call(Frame(13, 0, 0), ok);
  FrameHeader h;
  c.Call(Frame(7, 0, 11, Name(name)), ok, &h);
  if (!ok || h.index > 9) return false;
  std::size_t got = 0;
  auto start = SteadyClock::now();
  while (got < size && ok) got += c.Call(Frame(10, h.index, static_cast<std::int32_t>(piece)), ok).size();
  if (seconds != nullptr) *seconds = Seconds(start);
  bool closed = false;
  c.Call(Frame(12, h.index, 4, {0xFF, 0xFF, 0xFF, 0xFF}), closed);
  return ok && closed && got == size;
}

bool WriteFile(Client& c, const char* name, const std::string& content, std::size_t piece, double* seconds = nullptr) {
  bool ok = false;
  c.Call(Frame(13, 0, 0), ok);
  FrameHeader h;
  c.Call(Frame(8, 0, 11, Name(name)), ok, &h);
  if (!ok || h.index > 9) return false;
  // Frames are built before the clock starts.
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at < content.size(); at += piece) {
    std::size_t n = std::min(piece, content.size() - at);
    frames.push_back(Frame(11, h.index, static_cast<std::int32_t>(n), Bytes(content.begin() + at, content.begin() + at + n)));
  }
  auto start = SteadyClock::now();
  for (const Bytes& f : frames) {
    if (ok) c.Call(f, ok);
  }
  if (seconds != nullptr) *seconds = Seconds(start);
  bool closed = false;
  c.Call(Frame(12, h.index, 4, {0xFF, 0xFF, 0xFF, 0xFF}), closed);
  return ok && closed;
}

void ThrottledFigures(const fs::path& dir) {
  // Sizes that keep the whole run within minutes at 10,472 bytes/s.
  struct Kind {
    const char* figure;
    bool read;
    std::size_t size;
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
      testing::ThrottledRelay relay(s.serverLine.MasterFd(), clientLine.SlaveFd(), kLineBytesPerSecond);
      Client c{clientLine};
      if (!s.Ready(clientLine)) break;
      double t = 0;
      bool ok = k.read ? ReadFile(c, "DATA    BIN", k.size, k.piece, &t)
                       : WriteFile(c, "OUT     BIN", content, k.piece, &t);
      if (ok) ratios.push_back(static_cast<double>(k.size) / t / kLineBytesPerSecond);
    }
    Row(k.figure, Summarise(ratios), "ratio", "10,472 bytes/s line", k.piece == k.size ? ">= 0.999" : "");
  }
}

// Another tool sends the same file through the same relay: `receiver` runs
// on one end, `sender` on the other; each gets its end's path in place of
// "{line}", and with `stdio` its standard input and output on it.
struct Tool {
  const char* figure;
  const char* sender;
  std::vector<std::string> sendArgs;
  const char* receiver;
  std::vector<std::string> receiveArgs;
  bool stdio;
};

using FileSet = std::vector<std::pair<std::string, std::string>>;  // relative path, content
double PeerSeconds(const fs::path& work, const FileSet& files, const Tool& tool, double bytesPerSecond);

// Seconds for a tool to move one file DATA.BIN, -1 when it did not arrive
// whole.
double ToolSeconds(const fs::path& work, const std::string& content, const Tool& tool, double bytesPerSecond) {
  return PeerSeconds(work, FileSet{{"DATA.BIN", content}}, tool, bytesPerSecond);
}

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
      double t = ToolSeconds(dir / ("tool-" + std::to_string(run) + "-" + fs::path(tool.sender).filename().string()),
                             content, tool, kLineBytesPerSecond);
      if (t > 0) ratios.push_back(static_cast<double>(content.size()) / t / kLineBytesPerSecond);
    }
    Row(tool.figure, Summarise(ratios), "ratio", "10,472 bytes/s line", "");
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
    double cpu0 = s.server->CpuSeconds();
    double t = 0;
    if (ReadFile(c, "BIG     BIN", size, size, &t)) {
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
    Tool zmodem{"", "/usr/bin/sz", {"-b", "-q", "DATA.BIN"}, "/usr/bin/rz", {"-b", "-y", "-q"}, true};
    for (int run = 0; run < kRuns; ++run) {
      double reference = testing::BlockReference(size, kMaxPayload);
      double t = ToolSeconds(dir / ("unthrottled-sz-" + std::to_string(run)), content, zmodem, 1e12);
      if (t > 0 && reference > 0) ratios.push_back(reference / t);
    }
    Row("reference: sz/rz 16 MiB, unpaced relay", Summarise(ratios), "ratio", "16 KiB blocks, same run", "");
  }
}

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

struct ComdriveRun {
  double seconds = -1;
  double serverCpu = 0;
};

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
    std::vector<double> getZ, putZ, getK, putK, cpuPerMiB, cpuTree, lineShare;
    double bytes = 0;
    for (const auto& f : c.files) bytes += static_cast<double>(f.second.size());
    for (int round = 0; round < kRounds; ++round) {
      fs::path w = dir / ("peers-" + std::to_string(n++));
      ComdriveRun get = ComdriveSeconds(w / "get", c.files, true, c.tree, c.rate);
      ComdriveRun put = c.tree ? ComdriveRun{} : ComdriveSeconds(w / "put", c.files, false, false, c.rate);
      double z = PeerSeconds(w / "sz", c.files, zmodem, c.rate);
      double k = haveKermit ? PeerSeconds(w / "kermit", c.files, kermit, c.rate) : -1;
      std::error_code ec;
      fs::remove_all(w, ec);
      if (get.seconds > 0 && z > 0) getZ.push_back(get.seconds / z);
      if (put.seconds > 0 && z > 0) putZ.push_back(put.seconds / z);
      if (get.seconds > 0 && k > 0) getK.push_back(get.seconds / k);
      if (put.seconds > 0 && k > 0) putK.push_back(put.seconds / k);
      if (get.seconds > 0 && !c.tree) cpuPerMiB.push_back(get.serverCpu / (bytes / 1048576.0));
      if (put.seconds > 0) cpuPerMiB.push_back(put.serverCpu / (bytes / 1048576.0));
      if (get.seconds > 0 && c.tree) cpuTree.push_back(get.serverCpu);
      if (get.seconds > 0 && c.rate < 1e9) lineShare.push_back(bytes / get.seconds / c.rate);
    }
    std::printf("%s\n", c.name);
    bool paced = c.rate < 1e9;
    Row(c.tree ? "  get -r / sz" : "  get / sz", Summarise(getZ), "ratio", "time over time, same round",
        paced || c.tree ? "<= 1.0" : "<= 1.0");
    if (!c.tree) Row("  put / rz", Summarise(putZ), "ratio", "time over time, same round", paced ? "" : "<= 1.0");
    if (haveKermit) {
      Row(c.tree ? "  get -r / Kermit" : "  get / Kermit", Summarise(getK), "ratio", "time over time, same round", "");
      if (!c.tree) Row("  put / Kermit", Summarise(putK), "ratio", "time over time, same round", "");
    }
    if (!cpuPerMiB.empty() && !paced) Row("  server CPU per MiB", Summarise(cpuPerMiB), "s/MiB", "", "<= 0.01");
    if (!cpuTree.empty() && !paced) Row("  server CPU, whole tree", Summarise(cpuTree), "s", "", "< 0.5");
    if (!lineShare.empty() && !c.tree) Row("  get, share of the line", Summarise(lineShare), "ratio", "10,472 bytes/s", ">= 0.995");
  }
}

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

// A client that speaks over a noisy line as a careful client would: stale
// input is dropped before each request, a reply is checked whole, and after
// a broken exchange the client keeps quiet until the server has started over.
struct CarefulClient {
  PtyPair& line;
  long requests = 0;
  long broken = 0;
  long lateAnswers = 0;       // no answer even after the client's wait
  double longestSilence = 0;  // seconds between two answers
  SteadyClock::time_point lastAnswer = SteadyClock::now();

  // 1: answered REPLY_ACK; 0: answered otherwise; -1: broken (no answer,
  // or one that does not check out).
  int Call(const Bytes& request, Bytes* data = nullptr, FrameHeader* header = nullptr) {
    ++requests;
    line.ReadFor(0);
    line.WriteAll(request);
    ReplyFrame reply;
    if (ReadReply(line, 2000, reply) != ReplyRead::Whole) {
      ++broken;
      // Only the reply may have suffered: a PING that is answered shows the
      // server in step. Otherwise it starts over after ten seconds without
      // a byte of the frame it was reading, and the client keeps quiet.
      line.ReadFor(100);
      Bytes ping = EncodeFrame(0, 0, {});
      line.WriteAll(ping);
      Bytes answer = line.ReadExactly(9, 1000);
      DecodedFrame pong;
      if (!DecodeFrame(answer.data(), answer.size(), pong) || !pong.checksumOk || pong.header.code != REPLY_ACK) {
        line.ReadFor(10500);
        // By now the server must have started over and answer at once.
        line.WriteAll(ping);
        answer = line.ReadExactly(9, 2000);
        if (!DecodeFrame(answer.data(), answer.size(), pong) || !pong.checksumOk || pong.header.code != REPLY_ACK) {
          ++lateAnswers;
        }
      }
      return -1;
    }
    double gap = Seconds(lastAnswer);
    longestSilence = std::max(longestSilence, gap);
    lastAnswer = SteadyClock::now();
    if (data != nullptr) *data = reply.payload;
    if (header != nullptr) *header = reply.header;
    return reply.header.code == REPLY_ACK ? 1 : 0;
  }
};

// Noise soak: reads and copies of small files over a line that flips and
// drops bytes; every read or copy the client saw acknowledged must be exact.
void SoakFigures(const fs::path& dir) {
  const int kFlipEvery = 2000;
  const int kDropEvery = 5000;
  const double kSeconds = 180;
  Served s(dir / "soak", {"-oLOG.TXT"});
  std::string source = Content(4096);
  Write(s.work / "C/DATA.BIN", source);
  PtyPair clientLine;
  testing::NoisyRelay relay(s.serverLine.MasterFd(), clientLine.SlaveFd(), kFlipEvery, kDropEvery, 12345);
  CarefulClient c{clientLine};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long reads = 0;
  long copies = 0;
  long wrong = 0;
  long brokenBefore = 0;
  auto start = SteadyClock::now();
  for (int round = 0; Seconds(start) < kSeconds; ++round) {
    // Files left open by an exchange that broke after the server answered
    // are closed, as a careful client does before it starts over.
    if (c.broken != brokenBefore) {
      for (std::uint8_t slot = 0; slot < 10; ++slot) c.Call(Frame(12, slot, 4, {0xFF, 0xFF, 0xFF, 0xFF}));
    }
    brokenBefore = c.broken;
    c.Call(Frame(0, 0, 0));
    // A whole-file read in 512-byte pieces; after a failure the client opens
    // the file again and goes on from where it was (SEEK).
    Bytes got;
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
      FrameHeader h{};
      ok = c.Call(Frame(13, 0, 0)) == 1 && c.Call(Frame(7, 0, 11, Name("DATA    BIN")), nullptr, &h) == 1 &&
           h.index < 10 && c.Call(Frame(9, h.index, static_cast<std::int32_t>(got.size()))) == 1;
      for (Bytes piece; ok && got.size() < source.size();) {
        ok = c.Call(Frame(10, h.index, 512), &piece) == 1 && !piece.empty();
        if (ok) got.insert(got.end(), piece.begin(), piece.end());
      }
      if (ok) ok = c.Call(Frame(12, h.index, 4, {0xFF, 0xFF, 0xFF, 0xFF})) == 1;
    }
    if (ok) {
      ++reads;
      for (std::size_t i = 0; i < source.size(); ++i) {
        bool bad = i >= got.size() || got[i] != static_cast<std::uint8_t>(source[i]);
        wrong += bad;
        // Where and how, to tell a fault of ours from two flips that cancel
        // out in the frame's additive checksum.
        if (bad && i < got.size()) {
          std::fprintf(stderr, "soak: read byte %zu wrong: xor %02X\n", i, got[i] ^ static_cast<std::uint8_t>(source[i]));
        }
      }
    }
    // A copy of 1 KiB in 256-byte pieces; a failure starts it over next round.
    FrameHeader h{};
    std::string content = Content(1024 + static_cast<std::size_t>(round % 7));
    char name[12];
    std::snprintf(name, sizeof name, "COPY%04dBIN", round % 1000);
    ok = c.Call(Frame(13, 0, 0)) == 1 && c.Call(Frame(8, 0, 11, Name(name)), nullptr, &h) == 1 && h.index < 10;
    for (std::size_t at = 0; ok && at < content.size(); at += 256) {
      std::size_t n = std::min<std::size_t>(256, content.size() - at);
      ok = c.Call(Frame(11, h.index, static_cast<std::int32_t>(n), Bytes(content.begin() + at, content.begin() + at + n))) == 1;
    }
    if (ok && c.Call(Frame(12, h.index, 4, {0xFF, 0xFF, 0xFF, 0xFF})) == 1) {
      ++copies;
      char host[32];
      std::snprintf(host, sizeof host, "C/COPY%04d.BIN", round % 1000);
      std::ifstream in(s.work / host, std::ios::binary);
      std::string onDisk((std::istreambuf_iterator<char>(in)), {});
      for (std::size_t i = 0; i < content.size(); ++i) {
        bool bad = i >= onDisk.size() || onDisk[i] != content[i];
        wrong += bad;
        if (bad && i < onDisk.size()) {
          std::fprintf(stderr, "soak: copy %s byte %zu wrong: xor %02X\n", host, i,
                       static_cast<std::uint8_t>(onDisk[i] ^ content[i]));
        }
      }
      wrong += onDisk.size() > content.size() ? static_cast<long>(onDisk.size() - content.size()) : 0;
    } else if (h.index < 10) {
      c.Call(Frame(12, h.index, 4, {0xFF, 0xFF, 0xFF, 0xFF}));
    }
  }
  std::ifstream logIn(s.work / "LOG.TXT");
  std::string log((std::istreambuf_iterator<char>(logIn)), {});
  long resyncs = 0;
  for (std::size_t at = log.find("TIMEOUT RESYNC"); at != std::string::npos; at = log.find("TIMEOUT RESYNC", at + 1)) {
    ++resyncs;
  }
  auto one = [](double v) { return Stats{v, v, v}; };
  std::printf("soak: %.0f s, one flipped bit per %d bytes and one dropped byte per %d, each way\n", kSeconds,
              kFlipEvery, kDropEvery);
  Row("soak: requests", one(static_cast<double>(c.requests)), "count", "", "");
  Row("soak: disturbances on the line", one(static_cast<double>(relay.Disturbances())), "count", "", "");
  Row("soak: broken exchanges (client retried)", one(static_cast<double>(c.broken)), "count", "", "");
  Row("soak: resyncs of the server", one(static_cast<double>(resyncs)), "count", "", "");
  Row("soak: longest time without an answer", one(c.longestSilence), "s", "client: 2 s time-out, 1 s probe, 10.5 s wait", "");
  Row("soak: server still silent after the client's wait", one(static_cast<double>(c.lateAnswers)), "count",
      "PING 10.5 s after a broken exchange", "0");
  Row("soak: whole-file reads completed", one(static_cast<double>(reads)), "count", "4 KiB each", "");
  Row("soak: copies completed", one(static_cast<double>(copies)), "count", "1 KiB each", "");
  Row("soak: bytes wrong in acknowledged reads and copies", one(static_cast<double>(wrong)), "bytes", "", "0");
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
  Stats p99{ms[ms.size() * 99 / 100], ms.front(), ms.back()};
  Row("PING turnaround, median of 2000", median, "ms", "", "< 1 ms");
  Row("PING turnaround, 99th percentile", p99, "ms", "", "");
}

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
  fs::path previous = fs::current_path();
  fs::current_path(work);
  DriveTable drives;
  drives.DriveLetters = "C";
  drives.InitDrives();
  std::unique_ptr<Clock> clock = MakeClock();
  static std::uint8_t out[kMaxPayload];
  const std::uint8_t all[11] = {'*', '*', '*', '*', '*', '*', '*', '*', '*', '*', '*'};
  std::vector<double> first;
  std::vector<double> again;
  std::vector<double> open;
  std::vector<double> openAlias;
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
    FileTable files(drives, *hostFs);
    auto list = [&] {
      drives.SelectDrive(0);
      return listing.ListDirectory(out, kMaxPayload, all, 0) == kMaxPayload;
    };
    double t = timeMs(list);
    if (t >= 0) first.push_back(t);
    t = timeMs(list);
    if (t >= 0) again.push_back(t);
    t = timeMs([&] {
      drives.SelectDrive(0);
      return files.OpenForRead("F19998.DAT") >= 0;
    });
    if (t >= 0) open.push_back(t);
    files.CloseAllFiles();
    t = timeMs([&] {
      drives.SelectDrive(0);
      return files.OpenForRead(alias.c_str()) >= 0;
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

}  // namespace
}  // namespace comdrive

int main(int argc, char** argv) {
  using namespace comdrive;
  fs::path dir = fs::temp_directory_path() / ("comdrive-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  std::string only = argc > 1 ? argv[1] : "";
  std::printf("%-44s %10s %10s %10s %-6s  %-30s %s\n", "figure", "median", "min", "max", "unit", "reference", "goal");
  struct Section {
    const char* name;
    void (*run)(const fs::path&);
  } sections[] = {{"turnaround", TurnaroundFigure}, {"dir", DirectoryFigures}, {"memory", MemoryFigures},
                  {"unthrottled", UnthrottledFigures}, {"throttled", ThrottledFigures}, {"tools", ReferenceTools},
                  {"reaction", ReactionFigures}, {"soak", SoakFigures}, {"windows", WindowsFigures},
                  {"peers", PeerFigures}, {"client", ClientFigures}};
  auto begin = SteadyClock::now();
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
