// What the benchmark's sections share: figures printed as rows, frames,
// a client and a server on a pseudo-terminal pair, files to move.
#pragma once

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

namespace comdrive::bench {

using testing::ChildProcess;
using testing::PtyPair;
using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kLineBytesPerSecond = 115200.0 / 11.0;  // 8O1: 11 bits a byte
constexpr int kRuns = 5;

inline double Seconds(SteadyClock::time_point since) { return std::chrono::duration<double>(SteadyClock::now() - since).count(); }

struct Stats {
  double median = 0, min = 0, max = 0;
};

inline Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return Stats{v[v.size() / 2], v.front(), v.back()};
}

inline void Row(const char* figure, const Stats& s, const char* unit, const char* reference, const char* goal) {
  std::printf("%-44s %10.4f %10.4f %10.4f %-6s  %-30s %s\n", figure, s.median, s.min, s.max, unit, reference, goal);
  std::fflush(stdout);
}

// A request whose length field may differ from its payload (READ asks for
// a count and carries none).
inline Bytes Frame(std::uint8_t code, std::uint8_t index, std::int32_t length, const Bytes& payload = {}) {
  FrameHeader h;
  h.code = code;
  h.index = index;
  h.length = length;
  return EncodeFrame(h, payload.data(), payload.size());
}

inline Bytes Name(const char* packed) { return Bytes(packed, packed + 11); }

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

inline std::string Content(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

inline void Write(const fs::path& p, const std::string& s) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fwrite(s.data(), 1, s.size(), f);
  std::fclose(f);
}

// Reads NAME in READs of `piece` bytes; true when every byte came.
// `seconds` receives the time of the READ exchanges alone.
inline bool ReadFile(Client& c, const char* name, std::size_t size, std::size_t piece, double* seconds = nullptr) {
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

inline bool WriteFile(Client& c, const char* name, const std::string& content, std::size_t piece, double* seconds = nullptr) {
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
// Seconds for a peer (or another tool) to move a set or one file DATA.BIN;
// -1 when it did not arrive whole.
double ToolSeconds(const fs::path& work, const std::string& content, const Tool& tool, double bytesPerSecond);
double PeerSeconds(const fs::path& work, const FileSet& files, const Tool& tool, double bytesPerSecond);

struct ComdriveRun {
  double seconds = -1;
  double serverCpu = 0;
};
// comdrive-client moving the set: `get` (from the server's drive C to
// here) or `put` (here to there), a tree with -r.
ComdriveRun ComdriveSeconds(const fs::path& work, const FileSet& files, bool get, bool tree, double bytesPerSecond);

// The sections, each a file of its own; every one prints its rows.
void ThrottledFigures(const fs::path& dir);
void UnthrottledFigures(const fs::path& dir);
void TurnaroundFigure(const fs::path& dir);
void ReferenceTools(const fs::path& dir);
void PeerFigures(const fs::path& dir);
void ClientFigures(const fs::path& dir);
void ReactionFigures(const fs::path& dir);
void SoakFigures(const fs::path& dir);
void DirectoryFigures(const fs::path& dir);
void MemoryFigures(const fs::path& dir);
void WindowsFigures(const fs::path& dir);

}  // namespace comdrive::bench
