#pragma once

#include "platform/clock.h"

namespace comdrive {

// Seconds and milliseconds of the performance counter, which never steps
// back, so that setting the wall clock cannot fake or hide a silence.
class SystemClock : public Clock {
 public:
  SystemClock();
  TimeMark Now() override;

 private:
  long long frequency_ = 1;
};

}  // namespace comdrive
