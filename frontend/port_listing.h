// `comdrive --ports`: the serial ports present, one a line.
#pragma once

#include <cstdio>
#include <vector>

#include "platform/port_list.h"

namespace comdrive {

// One line per port: its device, driver, whether it is held, and its
// stable name; columns aligned. A machine without ports gets one line
// saying so.
void PrintPorts(std::FILE* out, const std::vector<SerialPortInfo>& ports);

}  // namespace comdrive
