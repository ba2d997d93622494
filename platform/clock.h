// The time source of the link, behind an interface so tests can drive it.
#pragma once

#include <cstdint>

namespace comdrive {

struct TimeMark {
  std::int32_t seconds = 0;
  std::int32_t milliseconds = 0;  // 0..999
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimeMark Now() = 0;
};

}  // namespace comdrive
