#include "platform/posix/system_clock.h"

#include <ctime>

namespace comdrive {

TimeMark SystemClock::Now() {
  // The link marks the time at almost every step of a transfer, so the
  // clock must cost next to nothing; the coarse clock is read from memory
  // and its tick (1 to 10 ms) is far finer than the time-outs it measures.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return TimeMark{static_cast<std::int32_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec / 1000000)};
}

}  // namespace comdrive
