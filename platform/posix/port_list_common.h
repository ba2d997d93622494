// What the port lists of the POSIX systems share.
#pragma once

#include <string>
#include <vector>

#include "platform/port_list.h"

namespace comdrive {

// "held by process N (lock file)" where a UUCP lock under `root`'s
// /run/lock or /var/lock names a live process; "" otherwise.
std::string LockHolder(const std::string& root, const std::string& device);
// In the order of their names: a stem, then its number (ttyS2 before ttyS10).
void SortPorts(std::vector<SerialPortInfo>& ports);

}  // namespace comdrive
