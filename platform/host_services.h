// The host's implementations of the platform services, one set per
// operating system, chosen by the build.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_primitives.h"
#include "platform/serial_device.h"

namespace comdrive {

// One of each service, wired so that a wait on a serial device also ends on
// a key at this console or a request to stop.
struct HostServices {
  std::unique_ptr<Console> console;
  std::unique_ptr<SerialDevices> devices;
  std::unique_ptr<FilePrimitives> files;
  std::unique_ptr<Clock> clock;
};

HostServices MakeHostServices();
std::unique_ptr<FilePrimitives> MakeFilePrimitives();
std::unique_ptr<Clock> MakeClock();

}  // namespace comdrive
