#include "frontend/port_listing.h"

#include <algorithm>

namespace comdrive {

void PrintPorts(std::FILE* out, const std::vector<SerialPortInfo>& ports) {
  if (ports.empty()) {
    std::fprintf(out, "no serial ports found\n");
    return;
  }
  int deviceWidth = 6;
  int driverWidth = 6;
  int heldWidth = 6;
  // A column the system fills for no port is left out rather than shown
  // as a row of dashes.
  bool stable = false;
  for (const SerialPortInfo& p : ports) {
    stable = stable || !p.stable.empty();
    deviceWidth = std::max(deviceWidth, static_cast<int>(p.device.size()));
    driverWidth = std::max(driverWidth, static_cast<int>(p.driver.size()));
    heldWidth = std::max(heldWidth, static_cast<int>(p.heldBy.size()));
  }
  if (!stable) {
    std::fprintf(out, "%-*s  %-*s  %s\n", deviceWidth, "DEVICE", driverWidth, "DRIVER", "IN USE");
  } else {
    std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", deviceWidth, "DEVICE", driverWidth, "DRIVER", heldWidth, "IN USE",
                 "STABLE NAME");
  }
  for (const SerialPortInfo& p : ports) {
    const char* held = p.heldBy.empty() ? "free" : p.heldBy.c_str();
    const char* driver = p.driver.empty() ? "-" : p.driver.c_str();
    if (!stable) {
      std::fprintf(out, "%-*s  %-*s  %s\n", deviceWidth, p.device.c_str(), driverWidth, driver, held);
    } else {
      std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", deviceWidth, p.device.c_str(), driverWidth, driver, heldWidth, held,
                   p.stable.empty() ? "-" : p.stable.c_str());
    }
  }
}

}  // namespace comdrive
