// Text that came from the line, as the log and the status line show it.
#pragma once

#include <cstddef>

#include "drives/names.h"

namespace comdrive {

// Every control byte (below 0x20, and 0x7F) as "\xNN"; everything else,
// the backslash included, as it is. A name from the client then cannot
// start a log line of its own nor send sequences to the operator's terminal.
class Shown {
 public:
  explicit Shown(const char* raw);
  const char* c_str() const { return text_; }

 private:
  char text_[kPathSize * 4];
};

}  // namespace comdrive
