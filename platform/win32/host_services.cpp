/*
 * Builds the Windows console, serial devices, files and clock and hands them to the caller as one
 * value that owns them.
 */
#include "platform/host_services.h"

#include "platform/win32/system_clock.h"
#include "platform/win32/win32_console.h"
#include "platform/win32/win32_file_primitives.h"
#include "platform/win32/win32_serial_devices.h"

namespace comdrive {

HostServices MakeHostServices() {
  auto console = std::make_unique<Win32Console>();
  auto devices = std::make_unique<Win32SerialDevices>();
  // Done while `console` still owns the object: after the move below it is null, though the
  // console's address stays the same.
  devices->WatchKeys(console.get());
  HostServices s;
  s.console = std::move(console);
  s.devices = std::move(devices);
  s.files = MakeFilePrimitives();
  s.clock = MakeClock();
  return s;
}

std::unique_ptr<FilePrimitives> MakeFilePrimitives() { return std::make_unique<Win32FilePrimitives>(); }
std::unique_ptr<Clock> MakeClock() { return std::make_unique<SystemClock>(); }

}  // namespace comdrive
