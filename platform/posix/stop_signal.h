// The read end of the pipe that a stop signal writes to, so that a wait can
// watch for a stop beside its other sources. -1 before AttachStopRequest.
#pragma once

namespace comdrive {

int StopWakeFd();

}  // namespace comdrive
