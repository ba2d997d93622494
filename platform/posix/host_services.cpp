#include "platform/host_services.h"

#include "platform/posix/posix_host_file_system.h"
#include "platform/posix/posix_serial_devices.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"

namespace comdrive {

HostServices MakeHostServices() {
  auto console = std::make_unique<TerminalConsole>();
  auto devices = std::make_unique<PosixSerialDevices>();
  devices->WatchKeys(console.get());
  HostServices s;
  s.console = std::move(console);
  s.devices = std::move(devices);
  s.fileSystem = MakeHostFileSystem();
  s.clock = MakeClock();
  return s;
}

std::unique_ptr<HostFileSystem> MakeHostFileSystem() { return std::make_unique<PosixHostFileSystem>(); }
std::unique_ptr<Clock> MakeClock() { return std::make_unique<SystemClock>(); }

}  // namespace comdrive
