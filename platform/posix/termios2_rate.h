// Arbitrary bit rates through the kernel's termios2 interface. Kept apart
// because the kernel's termios definitions clash with the C library's.
#pragma once

#include <cstdint>

namespace comdrive {

// Sets a custom rate in both directions. Returns 0 or an errno value.
int SetCustomRate(int fd, std::int32_t rate);
// Reads back the output rate; -1 when it cannot be read.
std::int32_t GetRate(int fd);

}  // namespace comdrive
