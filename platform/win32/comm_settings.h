// Line settings and time-outs as the Windows communications API takes them.
// Pure: tested without a port.
#pragma once

#include <windows.h>

#include "platform/serial_device.h"

namespace comdrive {

// A read that has bytes ends once the line has been quiet this long: a run
// is what came in one burst.
constexpr DWORD kQuietGapMs = 2;

// The device-control block for `settings`, built from zero: every field not
// named by the settings stays off (no XON/XOFF, no DSR flow, no error or
// event characters, no abort on error, null bytes kept), DTR is held off.
DCB DcbFor(const LineSettings& settings);

// Time-outs for overlapped transfers, whose waits are the caller's: a read
// under way waits for its first byte as long as it takes and ends once the
// line has been quiet after it; a write lasts until the port took it all.
COMMTIMEOUTS OverlappedTimeouts();

}  // namespace comdrive
