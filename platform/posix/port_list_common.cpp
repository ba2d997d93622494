/*
 * Finds a port's holder from its lock files and sorts ports by name and number; the first
 * directory with a live owner decides.
 */
#include "platform/posix/port_list_common.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/posix/uucp_lock.h"

namespace comdrive {

std::string LockHolder(const std::string& root, const std::string& device) {
  for (const char* dir : {"/run/lock", "/var/lock"}) {
    std::string lockDir = root + dir;
    if (long owner = UucpLockHolder(lockDir.c_str(), device.c_str()); owner > 0) {
      return "held by process " + std::to_string(owner) + " (lock file)";
    }
  }
  return "";
}

void SortPorts(std::vector<SerialPortInfo>& ports) {
  auto key = [](const std::string& name) {
    // ttyS10 splits into "ttyS" and 10, which sorts after 2. A name without trailing digits counts
    // as number 0.
    std::size_t digits = name.find_last_not_of("0123456789") + 1;
    return std::make_pair(name.substr(0, digits), std::atol(name.c_str() + digits));
  };
  std::sort(ports.begin(), ports.end(),
            [&](const SerialPortInfo& a, const SerialPortInfo& b) { return key(a.device) < key(b.device); });
}

}  // namespace comdrive
