#pragma once

#include "platform/clock.h"

namespace comdrive {

// Seconds and milliseconds of a clock that never steps back, so that setting
// the wall clock cannot fake or hide a silence on the link.
class SystemClock : public Clock {
 public:
  TimeMark Now() override;
};

}  // namespace comdrive
