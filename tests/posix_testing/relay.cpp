/*
 * Relays bytes between two descriptors, with one thread per direction running a class's Pump until
 * the destructor sets the shared stop flag and joins both. Pump takes what has arrived, alters or
 * delays it, and writes it on, so order within a direction holds except where a swap is intended.
 * Counters are atomic because a test reads them while the threads run; all other working state is
 * local to one Pump call. The closing function times an undisturbed pseudo-terminal transfer for
 * comparison.
 */
#include "posix_testing/relay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "posix_testing/pty_pair.h"
#include "wire/frame.h"

namespace comdrive::testing {

namespace {

// What has come from `from` within 5 ms, up to `size` bytes; 0 when
// nothing did.
std::size_t TakeSome(int from, unsigned char* buf, std::size_t size) {
  pollfd p{from, POLLIN, 0};
  // The short time-out bounds how long a pump can go without looking at its stop flag, and so how
  // long a destructor waits in join.
  if (poll(&p, 1, 5) <= 0 || (p.revents & POLLIN) == 0) return 0;
  ssize_t n = read(from, buf, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// All of `data` into `to`, waiting for room, unless a stop comes first.
void PassOn(int to, const unsigned char* data, std::size_t size, const std::atomic<bool>& stop) {
  // A short write advances `done` and the loop goes on from there; a failed one waits up to 5 ms
  // for room and tries again. Once `stop` is set, the unwritten rest is dropped.
  for (std::size_t done = 0; done < size && !stop;) {
    ssize_t w = write(to, data + done, size - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else {
      pollfd q{to, POLLOUT, 0};
      poll(&q, 1, 5);
    }
  }
}

}  // namespace

// The threads start inside the initializer list and use the rate, counters and stop flag at once.
// Members are initialized in declaration order, so the threads must stay declared last in the
// class.
ThrottledRelay::ThrottledRelay(int a, int b, double bytesPerSecond)
    : rate_(bytesPerSecond), ab_([this, a, b] { Pump(a, b, 0); }), ba_([this, a, b] { Pump(b, a, 1); }) {}

ThrottledRelay::~ThrottledRelay() {
  stop_ = true;
  ab_.join();
  ba_.join();
}

void ThrottledRelay::Pump(int from, int to, int way) {
  using Clock = std::chrono::steady_clock;
  const auto byteTime = std::chrono::duration<double>(1.0 / rate_);
  std::vector<unsigned char> queue;
  std::size_t head = 0;
  // When the line can take its next byte. A line that falls idle restarts
  // the count when the next byte comes; a busy line never gains time.
  Clock::time_point lineFree = Clock::now();
  unsigned char buf[4096];
  while (!stop_) {
    bool idle = head >= queue.size();
    pollfd p{from, POLLIN, 0};
    // With bytes queued the poll must not block, or their departure times would slip.
    if (poll(&p, 1, idle ? 5 : 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(from, buf, sizeof buf);
      if (n > 0) {
        if (idle) {
          queue.clear();
          head = 0;
          // The last byte sent may still occupy the line, so `lineFree` can lie ahead of now;
          // taking the later time keeps a new byte from overtaking that slot.
          lineFree = std::max(lineFree, Clock::now());
        }
        queue.insert(queue.end(), buf, buf + n);
        taken_[way] += n;
      }
    }
    if (head >= queue.size()) continue;
    // Everything whose time has come leaves in one write.
    Clock::time_point now = Clock::now();
    std::size_t due = 0;
    Clock::time_point t = lineFree;
    // At 10000 bytes per second a byte takes 100 µs. If `lineFree` is 1 ms old and 50 bytes wait,
    // 11 are due, and sending them puts `lineFree` 100 µs ahead of now.
    while (head + due < queue.size() && t <= now) {
      ++due;
      t += std::chrono::duration_cast<Clock::duration>(byteTime);
    }
    if (due > 0) {
      ssize_t w = write(to, &queue[head], due);
      if (w > 0) {
        head += static_cast<std::size_t>(w);
        moved_[way] += w;
        // Advances by what was really written, so due bytes left by a short write stay due.
        lineFree += std::chrono::duration_cast<Clock::duration>(byteTime * static_cast<double>(w));
      }
    }
    if (head < queue.size()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

NoisyRelay::NoisyRelay(int a, int b, int flipEvery, int dropEvery, unsigned seed)
    : flipEvery_(flipEvery),
      dropEvery_(dropEvery),
      ab_([this, a, b, seed] { Pump(a, b, seed); }),
      ba_([this, a, b, seed] { Pump(b, a, seed * 7 + 1); }) {}

NoisyRelay::~NoisyRelay() {
  stop_ = true;
  ab_.join();
  ba_.join();
}

// Draws depend on byte positions, not on how reads split the stream, so the same seed and input
// give the same errors. Both intervals must be at least 1.
void NoisyRelay::Pump(int from, int to, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> flip(0, flipEvery_ - 1);
  std::uniform_int_distribution<int> drop(0, dropEvery_ - 1);
  unsigned char buf[4096];
  while (!stop_) {
    std::size_t n = TakeSome(from, buf, sizeof buf);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = buf[i];
      if (drop(random) == 0) {
        ++disturbances_;
        continue;
      }
      if (flip(random) == 0) {
        c ^= static_cast<unsigned char>(1u << (random() % 8));
        ++disturbances_;
      }
      // `kept` never passes `i`, so compacting in place overwrites no unread byte.
      buf[kept++] = c;
    }
    PassOn(to, buf, kept, stop_);
  }
}

SwappingRelay::SwappingRelay(int a, int b, unsigned char first, unsigned char second)
    : first_(first), second_(second), ab_([this, a, b] { Pump(a, b); }), ba_([this, a, b] { Pump(b, a); }) {}

SwappingRelay::~SwappingRelay() {
  stop_ = true;
  ab_.join();
  ba_.join();
}

void SwappingRelay::Pump(int from, int to) {
  bool swapped = false;
  std::vector<unsigned char> out;
  unsigned char buf[4096];
  while (!stop_) {
    pollfd p{from, POLLIN, 0};
    bool more = poll(&p, 1, 5) > 0 && (p.revents & POLLIN) != 0;
    ssize_t n = more ? read(from, buf, sizeof buf) : 0;
    if (n > 0) out.insert(out.end(), buf, buf + n);
    if (out.empty()) continue;
    std::size_t ready = out.size();
    // (A byte held back goes on when nothing follows it for a while.)
    if (!swapped && n > 0) {
      for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == first_ && out[i + 1] == second_) {
          std::swap(out[i], out[i + 1]);
          swapped = true;
          ++swaps_;
          break;
        }
      }
      // A first byte at the end waits for what follows it.
      if (!swapped && out.back() == first_) ready = out.size() - 1;
    }
    PassOn(to, out.data(), ready, stop_);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(ready));
  }
}

LongReplySpoilingRelay::LongReplySpoilingRelay(int a, int b, std::int32_t longest)
    : longest_(longest), ab_([this, a, b] { Pump(a, b, true); }), ba_([this, a, b] { Pump(b, a, false); }) {}

LongReplySpoilingRelay::~LongReplySpoilingRelay() {
  stop_ = true;
  ab_.join();
  ba_.join();
}

// Header progress and `payloadLeft` outlive each read, so a frame may be split anywhere. Counting
// must start at a frame boundary, since nothing here searches for one.
void LongReplySpoilingRelay::Pump(int from, int to, bool replies) {
  std::uint8_t head[kHeaderSize];
  std::size_t headAt = 0;
  long long payloadLeft = -1;  // -1: in a header
  bool spoil = false;
  unsigned char buf[4096];
  while (!stop_) {
    std::size_t n = TakeSome(from, buf, sizeof buf);
    for (std::size_t i = 0; replies && i < n; ++i) {
      if (payloadLeft < 0) {
        head[headAt++] = buf[i];
        if (headAt < kHeaderSize) continue;
        headAt = 0;
        std::int32_t length = GetLe32(head + 4);
        // With `longest` 64, a length of 100 gives 101 bytes to count and spoils the first; a
        // length of 0 leaves just the checksum.
        payloadLeft = length > 0 ? length + 1 : 1;  // the payload, then the checksum
        spoil = length > longest_;
        continue;
      }
      if (spoil) {
        buf[i] ^= 0x01;
        spoil = false;
        ++spoilt_;
      }
      if (--payloadLeft == 0) payloadLeft = -1;
    }
    PassOn(to, buf, n, stop_);
  }
}

double BlockReference(std::size_t count, std::size_t block) {
  PtyPair pty;
  if (!pty.Ok()) return 0;
  auto start = std::chrono::steady_clock::now();
  // Writing needs its own thread because the terminal's buffer is limited and must be drained
  // meanwhile.
  std::thread writer([&] {
    std::vector<unsigned char> b(block, 0x5A);
    for (std::size_t done = 0; done < count;) {
      ssize_t n = write(pty.SlaveFd(), b.data(), std::min(block, count - done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        pollfd p{pty.SlaveFd(), POLLOUT, 0};
        poll(&p, 1, 10);
      }
    }
  });
  std::size_t got = pty.ReadExactly(count, 600000).size();
  writer.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Zero means no valid measurement, so callers must check before dividing by it.
  return got == count ? s : 0;
}

}  // namespace comdrive::testing
