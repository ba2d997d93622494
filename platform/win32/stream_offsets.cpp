// The C runtime's 64-bit stream positions: its fseek and ftell stop at 2 GiB.
#include "platform/stream_offsets.h"

#include <stdio.h>

namespace comdrive {

int SeekStream(std::FILE* f, std::int64_t position, bool fromEnd) {
  return _fseeki64(f, static_cast<__int64>(position), fromEnd ? SEEK_END : SEEK_SET);
}

std::int64_t TellStream(std::FILE* f) { return static_cast<std::int64_t>(_ftelli64(f)); }

}  // namespace comdrive
