#include "platform/posix/system_clock.h"

#include "platform/posix/system_calls.h"

namespace comdrive {

TimeMark SystemClock::Now() {
  // Milliseconds are far finer than the time-outs the clock measures.
  timespec ts = sys::MonotonicNow();
  return TimeMark{static_cast<std::int32_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec / 1000000)};
}

}  // namespace comdrive
