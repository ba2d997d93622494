// The serial ports present on this machine, for `comdrive --ports`.
#pragma once

#include <string>
#include <vector>

namespace comdrive {

struct SerialPortInfo {
  std::string device;  // what --device takes: /dev/ttyUSB0, COM3
  std::string stable;  // a name that stays with the adapter: /dev/serial/by-id/...; the friendly name on Windows
  std::string driver;  // the driver that runs it: ftdi_sio, cdc_acm, serial; "" when unknown
  std::string heldBy;  // "" when no other program holds it; else who does, as far as can be seen
};

// The ports in the order of their names. `systemRoot` is prefixed to every
// system path looked at ("" for this machine's own).
std::vector<SerialPortInfo> FindSerialPorts(const char* systemRoot);

}  // namespace comdrive
