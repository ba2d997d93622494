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
  // One row: the last column padded only where the stable name follows.
  auto row = [&](const char* device, const char* driver, const char* held, const char* name) {
    if (!stable) {
      std::fprintf(out, "%-*s  %-*s  %s\n", deviceWidth, device, driverWidth, driver, held);
    } else {
      std::fprintf(out, "%-*s  %-*s  %-*s  %s\n", deviceWidth, device, driverWidth, driver, heldWidth, held, name);
    }
  };
  row("DEVICE", "DRIVER", "IN USE", "STABLE NAME");
  for (const SerialPortInfo& p : ports) {
    row(p.device.c_str(), p.driver.empty() ? "-" : p.driver.c_str(), p.heldBy.empty() ? "free" : p.heldBy.c_str(),
        p.stable.empty() ? "-" : p.stable.c_str());
  }
}

}  // namespace comdrive
