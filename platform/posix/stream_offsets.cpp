// fseeko and ftello take an off_t, 64 bits wide wherever the build asks for
// large files (_FILE_OFFSET_BITS=64, set for every POSIX build).
#include "platform/stream_offsets.h"

#include <stdio.h>
#include <sys/types.h>

namespace comdrive {

static_assert(sizeof(off_t) >= 8, "a 32-bit off_t cannot reach a file's bytes past 2 GiB");

int SeekStream(std::FILE* f, std::int64_t position, bool fromEnd) {
  return fseeko(f, static_cast<off_t>(position), fromEnd ? SEEK_END : SEEK_SET);
}

std::int64_t TellStream(std::FILE* f) { return static_cast<std::int64_t>(ftello(f)); }

}  // namespace comdrive
