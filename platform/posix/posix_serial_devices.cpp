/*
 * Keeps a fixed table of open lines and passes each call to the line whose descriptor equals the
 * given handle. Open fills a free slot and hands out that line's descriptor as the handle; Close
 * empties the slot for reuse. The lines share one report, so its texts describe the latest open or
 * failure, whichever line it concerned. Wait polls a line together with the console's key
 * descriptor and the stop pipe.
 */
#include "platform/posix/posix_serial_devices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>

#include "platform/posix/line_kinds.h"
#include "platform/posix/stop_signal.h"
#include "platform/posix/terminal_console.h"
#include "platform/process.h"

namespace comdrive {

PosixSerialDevices::~PosixSerialDevices() = default;

void PosixSerialDevices::DevicePath(const char* name, char* out, int size) {
  // The length test keeps COM10 out: it falls through and is used as a path. The digit counts from
  // one, the device from zero, so COM3 gives /dev/ttyS2.
  if (std::strlen(name) == 4 && std::strncmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
    std::snprintf(out, static_cast<std::size_t>(size), "/dev/ttyS%d", name[3] - '1');
  } else if (std::strlen(name) == 4 && std::strncmp(name, "LPT", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
    std::snprintf(out, static_cast<std::size_t>(size), "/dev/lp%d", name[3] - '1');
  } else {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", name);
  }
}

PosixLine* PosixSerialDevices::Find(std::int32_t handle) {
  if (handle < 0) return nullptr;
  for (auto& line : lines_) {
    if (line != nullptr && line->Fd() == handle) return line.get();
  }
  return nullptr;
}

std::int32_t PosixSerialDevices::Open(const char* name) {
  report_.failure[0] = '\0';
  report_.note[0] = '\0';
  DevicePath(name, report_.path, sizeof report_.path);
  // A failed open stores null, which leaves the slot free for the next attempt.
  for (auto& line : lines_) {
    if (line != nullptr) continue;
    LineKindSetup setup;
    setup.lockDir = lockDir_;
    setup.tuning = tuning_;
    setup.rules = &rules_;
    line = OpenLineOfKind(setup, report_);
    return line != nullptr ? line->Fd() : kInvalidHandle;
  }
  // Reached only when all the slots are taken.
  report_.Fail("cannot open", EMFILE);
  return kInvalidHandle;
}

bool PosixSerialDevices::ApplySettings(std::int32_t handle, const LineSettings& settings) {
  PosixLine* line = Find(handle);
  return line != nullptr && line->ApplySettings(settings);
}

// The descriptors never block; the time-outs are kept by the channel
// table, which waits through Wait.
bool PosixSerialDevices::ApplyTimeouts(std::int32_t handle, const LineTimeouts& timeouts) {
  PosixLine* line = Find(handle);
  return line != nullptr && line->ApplyTimeouts(timeouts);
}

// An unknown handle gives -1, as WriteSome does, and not 0.
int PosixSerialDevices::ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) {
  PosixLine* line = Find(handle);
  return line != nullptr ? line->ReadSome(buffer, size) : -1;
}

int PosixSerialDevices::WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) {
  PosixLine* line = Find(handle);
  return line != nullptr ? line->WriteSome(buffer, size) : -1;
}

unsigned PosixSerialDevices::Wait(std::int32_t handle, unsigned want, int timeoutMs) {
  // With nothing wanted, or an unknown handle, only keys and the stop pipe are watched.
  PosixLine* line = want != 0 ? Find(handle) : nullptr;
  pollfd p[PosixLine::kMostWatched + 2];
  int n = line != nullptr ? line->Watch(want, p) : 0;
  int watchedByLine = n;
  int keyFd = console_ != nullptr ? console_->KeyFd() : -1;
  // The line's entries come first, so Seen can read from the start of the array. If the line
  // filled one, the key is p[1] and the stop pipe p[2].
  if (keyFd >= 0) p[n++] = pollfd{keyFd, POLLIN, 0};
  int stopFd = StopWakeFd();
  if (stopFd >= 0) p[n++] = pollfd{stopFd, POLLIN, 0};
  if (StopPending()) return kWaitAttention;
  // A signal ends the wait early (a stop also writes to the stop pipe); the
  // caller waits again for what is left of its time-out.
  int r = poll(p, static_cast<nfds_t>(n), timeoutMs < 0 ? -1 : timeoutMs);
  // Tested before the result of poll, since a signal makes poll return -1, which would otherwise
  // pass for a time-out.
  if (StopPending()) return kWaitAttention;
  if (r <= 0) return 0;
  // The count also guards the pointer: line may be null when it is zero.
  unsigned events = watchedByLine > 0 ? line->Seen(p) : 0;
  for (int i = watchedByLine; i < n; ++i) {
    if (p[i].revents != 0) events |= kWaitAttention;  // a key, or the stop pipe
  }
  return events;
}

void PosixSerialDevices::DiscardInput(std::int32_t handle) {
  if (PosixLine* line = Find(handle)) line->DiscardInput();
}

void PosixSerialDevices::Close(std::int32_t handle) {
  for (auto& line : lines_) {
    if (line != nullptr && line->Fd() == handle) line.reset();
  }
}

std::uint32_t PosixSerialDevices::TakeLineErrors(std::int32_t handle) {
  PosixLine* line = Find(handle);
  return line != nullptr ? line->TakeLineErrors() : 0;
}

bool PosixSerialDevices::TakeRefusals(std::int32_t handle, LineRefusals& out) {
  PosixLine* line = Find(handle);
  return line != nullptr && line->TakeRefusals(out);
}

bool PosixSerialDevices::ListensBeyondLoopback(std::int32_t handle) {
  PosixLine* line = Find(handle);
  return line != nullptr && line->ListensBeyondLoopback();
}

}  // namespace comdrive
