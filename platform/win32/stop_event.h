// The event a stop request sets, so that a wait can watch for a stop beside
// its other sources. nullptr before AttachStopRequest.
#pragma once

#include <windows.h>

namespace comdrive {

HANDLE StopEvent();

}  // namespace comdrive
