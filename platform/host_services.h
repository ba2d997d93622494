// The host's implementations of the platform services, one set per
// operating system, chosen by the build.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/host_file_system.h"
#include "platform/serial_device.h"

namespace comdrive {

std::unique_ptr<SerialDevices> MakeSerialDevices();
std::unique_ptr<HostFileSystem> MakeHostFileSystem();
std::unique_ptr<Clock> MakeClock();
std::unique_ptr<Console> MakeConsole();

}  // namespace comdrive
