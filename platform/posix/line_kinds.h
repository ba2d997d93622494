// The one place a device name chooses its kind of line.
#pragma once

#include <memory>

#include "platform/peer_rules.h"
#include "platform/posix/port_tuning.h"
#include "platform/posix/posix_line.h"

namespace comdrive {

// What the kinds of line may need when they open.
struct LineKindSetup {
  const char* lockDir = nullptr;  // dial-out lock files; nullptr keeps none
  PortTuning* tuning = nullptr;   // a port's latency controls
  const PeerRules* rules = nullptr;  // who a listening line serves
};

// Opens the line `path` names (report.path); nullptr with the report
// filled when it cannot.
std::unique_ptr<PosixLine> OpenLineOfKind(const LineKindSetup& setup, LineReport& report);

}  // namespace comdrive
