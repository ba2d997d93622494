// Positions in an open stream as 64-bit numbers on every system: the C
// library's fseek and ftell take a long, which is 32 bits on Windows and on
// 32-bit systems, so files past 2 GiB need each system's own wider calls.
#pragma once

#include <cstdint>
#include <cstdio>

namespace comdrive {

// 0 when the stream stands at `position` (from the file's start, or from
// its end with `fromEnd`); -1 with errno set otherwise.
int SeekStream(std::FILE* f, std::int64_t position, bool fromEnd = false);
// The stream's position, or -1 with errno set.
std::int64_t TellStream(std::FILE* f);

}  // namespace comdrive
