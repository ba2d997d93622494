#include "platform/posix/system_clock.h"

#include <ctime>

namespace comdrive {

TimeMark SystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TimeMark{static_cast<std::int32_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec / 1000000)};
}

}  // namespace comdrive
