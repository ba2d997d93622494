#include "platform/host_services.h"

#include "platform/posix/posix_host_file_system.h"
#include "platform/posix/posix_serial_devices.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal_console.h"

namespace comdrive {

std::unique_ptr<SerialDevices> MakeSerialDevices() { return std::make_unique<PosixSerialDevices>(); }
std::unique_ptr<HostFileSystem> MakeHostFileSystem() { return std::make_unique<PosixHostFileSystem>(); }
std::unique_ptr<Clock> MakeClock() { return std::make_unique<SystemClock>(); }
std::unique_ptr<Console> MakeConsole() { return std::make_unique<TerminalConsole>(); }

}  // namespace comdrive
