/*
 * Formats a line's failure into the shared report and clears its clean-close flag.
 */
#include "platform/posix/posix_line.h"

#include <cstdio>
#include <cstring>

namespace comdrive {

void LineReport::Fail(const char* what, int err, const char* hint) {
  peerClosed = false;
  std::snprintf(failure, sizeof failure, "%s: %s: %s%s", path, what, std::strerror(err), hint);
}

}  // namespace comdrive
