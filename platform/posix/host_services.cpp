/*
 * Builds the POSIX set of services and ties the serial devices to the console's keys.
 */
#include "platform/host_services.h"

#include "platform/posix/posix_file_primitives.h"
#include "platform/posix/posix_serial_devices.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"

namespace comdrive {

HostServices MakeHostServices() {
  auto console = std::make_unique<TerminalConsole>();
  auto devices = std::make_unique<PosixSerialDevices>();
  // The devices get a plain pointer. Moving the unique_ptr into s leaves the console where it is,
  // and HostServices declares console before devices, so it is destroyed after them.
  devices->WatchKeys(console.get());
  HostServices s;
  s.console = std::move(console);
  s.devices = std::move(devices);
  s.files = MakeFilePrimitives();
  s.clock = MakeClock();
  return s;
}

std::unique_ptr<FilePrimitives> MakeFilePrimitives() { return std::make_unique<PosixFilePrimitives>(); }
std::unique_ptr<Clock> MakeClock() { return std::make_unique<SystemClock>(); }

}  // namespace comdrive
