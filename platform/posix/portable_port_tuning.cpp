// Systems without Linux's low-latency flag and adapter timer in sysfs: the
// port is used as its driver sets it up.
#include <cerrno>

#include "platform/posix/port_tuning.h"

namespace comdrive {

int KernelPortTuning::LowLatency(int) { return -1; }
int KernelPortTuning::SetLowLatency(int, bool) { return ENOTSUP; }
int KernelPortTuning::LatencyTimer(int) { return -1; }
int KernelPortTuning::SetLatencyTimer(int, int) { return ENOTSUP; }
std::string KernelPortTuning::TimerPath(int) const { return sysRoot_; }

}  // namespace comdrive
