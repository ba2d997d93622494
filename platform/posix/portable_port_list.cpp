// Serial ports on systems without Linux's sysfs: the device names their
// drivers make in /dev. macOS: /dev/cu.* (the call-out side, which opens
// without waiting for a carrier); FreeBSD: /dev/cuaU* (USB) and /dev/cuau*;
// Linux's portable build: /dev/ttyUSB* and /dev/ttyACM* (its ttyS names
// exist whether a port is there or not).
// Holders are seen by their lock files only.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/port_list.h"
#include "platform/posix/port_list_common.h"

namespace comdrive {

std::vector<SerialPortInfo> FindSerialPorts(const char* systemRoot) {
  static constexpr const char* kStems[] = {"cu.", "cuaU", "cuau", "ttyUSB", "ttyACM"};
  std::string root = systemRoot;
  std::vector<SerialPortInfo> ports;
  std::error_code ec;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(root + "/dev", ec)) {
    std::string name = e.path().filename().string();
    bool port = false;
    for (const char* stem : kStems) {
      // A stem alone or a lock or init side (cuau0.lock) is not a port.
      std::size_t n = std::strlen(stem);
      if (name.size() > n && name.compare(0, n, stem) == 0 && name.find(".lock") == std::string::npos &&
          name.find(".init") == std::string::npos) {
        port = true;
      }
    }
    if (!port) continue;
    SerialPortInfo info;
    info.device = "/dev/" + name;
    info.heldBy = LockHolder(root, info.device);
    ports.push_back(info);
  }
  SortPorts(ports);
  return ports;
}

}  // namespace comdrive
