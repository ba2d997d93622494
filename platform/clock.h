// The time source of the link, behind an interface so tests can drive it.
#pragma once

#include <cstdint>

namespace comdrive {

struct TimeMark {
  std::int32_t seconds = 0;
  std::int32_t milliseconds = 0;  // 0..999
};

// A mark as milliseconds on one scale, for differences and deadlines.
inline long long MsOf(const TimeMark& m) { return static_cast<long long>(m.seconds) * 1000 + m.milliseconds; }

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeMark Now() = 0;
};

}  // namespace comdrive
