// `--ports` where the system has no sysfs: the device names in a /dev of
// the test's own, holders by their lock files.
#include "platform/port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "support/temp_dir.h"

namespace comdrive {
namespace {

// Fills a temporary root with empty files named like devices, adds one lock file, and compares
// what FindSerialPorts reports for that root with an exact, ordered list.
TEST(PortList, DeviceNamesOfSerialDriversWithLockHolders) {
  testing::TempDir root;
  for (const char* name : {"dev/cu.usbserial-A50285BI", "dev/cu.Bluetooth-Incoming-Port", "dev/cuaU0", "dev/cuau10",
                           "dev/cuau2", "dev/cuau2.lock", "dev/cuau2.init", "dev/ttyUSB0", "dev/ttyACM1", "dev/ttyS0",
                           "dev/tty", "dev/null", "dev/cu."}) {
    root.Write(name, "");
  }
  // The lock holds this test's own process id, so it names a process that is sure to be running.
  root.Write("run/lock/LCK..ttyUSB0", "      " + std::to_string(getpid()) + "\n");
  std::vector<SerialPortInfo> ports = FindSerialPorts(root.Path().c_str());
  std::vector<std::string> names;
  for (const SerialPortInfo& p : ports) names.push_back(p.device + (p.heldBy.empty() ? "" : " " + p.heldBy));
  // Numbers compare by value, so cuau2 comes before cuau10. The .lock and .init names, ttyS0, tty,
  // null and the bare "cu." must not appear.
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/cu.Bluetooth-Incoming-Port", "/dev/cu.usbserial-A50285BI",
                                             "/dev/cuaU0", "/dev/cuau2", "/dev/cuau10", "/dev/ttyACM1",
                                             "/dev/ttyUSB0 held by process " + std::to_string(getpid()) +
                                                 " (lock file)"}));
}

}  // namespace
}  // namespace comdrive
