// The one place a device name chooses its kind of line.
#pragma once

#include <memory>

#include "platform/peer_rules.h"
#include "platform/win32/win32_line.h"

namespace comdrive {

// Opens the line `report.path` names, as the kind it turns out to be;
// nullptr with the report filled when it cannot. A TCP line needs Winsock
// started, and takes its clients where `rules` allow them.
std::unique_ptr<Win32Line> OpenLineOfKind(const PeerRules& rules, LineReport& report);

}  // namespace comdrive
