// Byte movers for measurements: a relay that paces bytes like a real serial
// line, one that spoils bytes like a noisy one, and a reference transfer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace comdrive::testing {

// Passes bytes both ways between two descriptors at `bytesPerSecond` each
// way, as a line of that speed would.
class ThrottledRelay {
 public:
  ThrottledRelay(int a, int b, double bytesPerSecond);
  ~ThrottledRelay();
  ThrottledRelay(const ThrottledRelay&) = delete;
  ThrottledRelay& operator=(const ThrottledRelay&) = delete;
  // Bytes passed so far from a to b, and from b to a.
  long long FromA() const { return moved_[0]; }
  long long FromB() const { return moved_[1]; }
  // Bytes taken so far from a, and from b (some may still wait to pass).
  long long TakenFromA() const { return taken_[0]; }
  long long TakenFromB() const { return taken_[1]; }

 private:
  void Pump(int from, int to, int way);
  double rate_;
  std::atomic<long long> moved_[2] = {0, 0};
  std::atomic<long long> taken_[2] = {0, 0};
  std::atomic<bool> stop_{false};
  std::thread ab_;
  std::thread ba_;
};

// Passes bytes both ways between two descriptors, unpaced, flipping one
// random bit of a byte once per `flipEvery` bytes and dropping a byte once
// per `dropEvery` bytes on average, as a noisy line would.
class NoisyRelay {
 public:
  NoisyRelay(int a, int b, int flipEvery, int dropEvery, unsigned seed);
  ~NoisyRelay();
  NoisyRelay(const NoisyRelay&) = delete;
  NoisyRelay& operator=(const NoisyRelay&) = delete;
  long Disturbances() const { return disturbances_; }

 private:
  void Pump(int from, int to, unsigned seed);
  int flipEvery_;
  int dropEvery_;
  std::atomic<long> disturbances_{0};
  std::atomic<bool> stop_{false};
  std::thread ab_;
  std::thread ba_;
};

// Passes bytes both ways between two descriptors, unpaced, and in each
// direction once swaps the first two adjacent bytes that are `first` then
// `second`: an error the frame's 8-bit checksum cannot see.
class SwappingRelay {
 public:
  SwappingRelay(int a, int b, unsigned char first, unsigned char second);
  ~SwappingRelay();
  SwappingRelay(const SwappingRelay&) = delete;
  SwappingRelay& operator=(const SwappingRelay&) = delete;
  int Swaps() const { return swaps_; }

 private:
  void Pump(int from, int to);
  unsigned char first_;
  unsigned char second_;
  std::atomic<int> swaps_{0};
  std::atomic<bool> stop_{false};
  std::thread ab_;
  std::thread ba_;
};

// Passes bytes both ways between two descriptors, unpaced, and spoils one
// payload byte of every reply frame from `a` whose payload is longer than
// `longest`: a line that breaks every long reply, and only those. Frames
// are followed by their headers' lengths, which it leaves as they are.
class LongReplySpoilingRelay {
 public:
  LongReplySpoilingRelay(int a, int b, std::int32_t longest);
  ~LongReplySpoilingRelay();
  LongReplySpoilingRelay(const LongReplySpoilingRelay&) = delete;
  LongReplySpoilingRelay& operator=(const LongReplySpoilingRelay&) = delete;
  int Spoilt() const { return spoilt_; }

 private:
  void Pump(int from, int to, bool replies);
  std::int32_t longest_;
  std::atomic<int> spoilt_{0};
  std::atomic<bool> stop_{false};
  std::thread ab_;
  std::thread ba_;
};

// Writes `count` bytes in blocks of `block` into a pseudo-terminal's slave
// while the master side reads them; returns the seconds taken.
double BlockReference(std::size_t count, std::size_t block);

}  // namespace comdrive::testing
