#include "platform/posix/testing/relay.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/testing/pty_pair.h"

namespace comdrive::testing {

ThrottledRelay::ThrottledRelay(int a, int b, double bytesPerSecond)
    : rate_(bytesPerSecond), ab_([this, a, b] { Pump(a, b); }), ba_([this, a, b] { Pump(b, a); }) {}

ThrottledRelay::~ThrottledRelay() {
  stop_ = true;
  ab_.join();
  ba_.join();
}

void ThrottledRelay::Pump(int from, int to) {
  using Clock = std::chrono::steady_clock;
  std::vector<unsigned char> queue;
  std::size_t head = 0;
  // The line is idle until a byte comes; from then on bytes leave no faster
  // than the rate allows, counted from when the line last fell idle.
  Clock::time_point lineFree = Clock::now();
  unsigned char buf[4096];
  while (!stop_) {
    pollfd p{from, POLLIN, 0};
    int wait = head < queue.size() ? 0 : 5;
    if (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(from, buf, sizeof buf);
      if (n > 0) queue.insert(queue.end(), buf, buf + n);
    }
    if (head >= queue.size()) {
      queue.clear();
      head = 0;
      continue;
    }
    Clock::time_point now = Clock::now();
    if (lineFree < now) lineFree = now;
    // Send what the line could have carried by now, a byte at a time as the
    // time for each comes due.
    auto byteTime = std::chrono::duration<double>(1.0 / rate_);
    while (head < queue.size() && lineFree <= now) {
      ssize_t w = write(to, &queue[head], 1);
      if (w != 1) break;
      ++head;
      lineFree += std::chrono::duration_cast<Clock::duration>(byteTime);
    }
    if (head < queue.size() && lineFree > now) std::this_thread::sleep_until(lineFree);
  }
}

double OneByteReference(std::size_t count) {
  PtyPair pty;
  if (!pty.Ok()) return 0;
  auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    unsigned char b = 0x5A;
    for (std::size_t i = 0; i < count; ++i) {
      while (write(pty.SlaveFd(), &b, 1) != 1) {
        pollfd p{pty.SlaveFd(), POLLOUT, 0};
        poll(&p, 1, 10);
      }
    }
  });
  std::size_t got = pty.ReadExactly(count, 600000).size();
  writer.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return got == count ? s : 0;
}

}  // namespace comdrive::testing
