/*
 * Empties a line by reading into a throwaway buffer until a read brings nothing or fails; the cap
 * stops a sender that never pauses from holding the loop.
 */
#include "platform/open_line.h"

namespace comdrive {

void OpenLine::DiscardInput() {
  std::uint8_t sink[4096];
  for (std::size_t dropped = 0; dropped < SerialDevices::kMostDiscarded;) {
    int n = ReadSome(sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace comdrive
