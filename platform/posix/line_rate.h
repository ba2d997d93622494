// Bit rates as termios holds them.
#pragma once

#include <cstdint>
#include <termios.h>

namespace comdrive {

// termios' constant for a standard rate; B0 for any other.
speed_t StandardSpeed(std::int32_t rate);
// The terminal's output rate in bits per second; -1 when it cannot be read.
std::int32_t LineRate(int fd);

}  // namespace comdrive
