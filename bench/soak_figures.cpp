// Noise soak: exact data over a line that flips and drops bytes.
#include "bench/bench_support.h"

namespace comdrive::bench {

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

}  // namespace comdrive::bench
