/*
 * Turns performance counter ticks into clock marks, at a rate read once on construction.
 */
#include "platform/win32/system_clock.h"

#include <windows.h>

namespace comdrive {

SystemClock::SystemClock() {
  LARGE_INTEGER f;
  if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) frequency_ = f.QuadPart;
}

TimeMark SystemClock::Now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  long long ticks = c.QuadPart;
  // Whole seconds and remainder are scaled apart to keep products small: 25 ticks at 10 per second
  // give 2000 + 500.
  long long ms = ticks / frequency_ * 1000 + ticks % frequency_ * 1000 / frequency_;
  TimeMark m;
  m.seconds = static_cast<std::int32_t>(ms / 1000);
  m.milliseconds = static_cast<std::int32_t>(ms % 1000);
  return m;
}

}  // namespace comdrive
