/*
 * Keeps the open lines in a fixed table and hands out the slot index as the handle. Opening stores
 * the device path in the shared report, starts Winsock if a socket name needs it, and lets the
 * line factory choose the kind. Later calls look the handle up and pass the work to that line; a
 * handle without a line gets a plain failure or empty answer instead of a crash.
 */
#include "platform/win32/win32_serial_devices.h"

#include <cstdio>
#include <cstring>

#include "platform/socket_line_name.h"
#include "platform/win32/line_kinds.h"
#include "platform/win32/win32_socket_line.h"

namespace comdrive {

Win32SerialDevices::~Win32SerialDevices() {
  // Lines go first, while the report they refer to still exists and before Winsock is shut down
  // under any open socket.
  for (auto& line : lines_) line.reset();
  if (socketsStarted_) StopSockets();
}

void Win32SerialDevices::DevicePath(const char* name, char* out, int size) {
  std::size_t n = std::strlen(name);
  bool comNumber = n >= 4 && _strnicmp(name, "COM", 3) == 0;
  // One character that is no digit makes it an ordinary name: "COM12" becomes "\\.\COM12", while
  // "COM1x" is copied as it is.
  for (std::size_t i = 3; comNumber && i < n; ++i) comNumber = name[i] >= '0' && name[i] <= '9';
  // COM1..COM9 are known by their plain names; higher numbers only in the
  // device namespace.
  if (comNumber && n > 4) {
    std::snprintf(out, static_cast<std::size_t>(size), "\\\\.\\%s", name);
  } else {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", name);
  }
}

Win32Line* Win32SerialDevices::Find(std::int32_t handle) {
  // Checked before indexing, so kInvalidHandle or a stray number can't reach outside the table; a
  // free slot gives null as well.
  if (handle < 0 || handle >= kMaxDevices) return nullptr;
  return lines_[handle].get();
}

std::int32_t Win32SerialDevices::Open(const char* name) {
  report_.failure[0] = '\0';
  // Must come before the steps below: the factory is given no name, only the report, and failure
  // texts begin with this path.
  DevicePath(name, report_.path, sizeof report_.path);
  for (int slot = 0; slot < kMaxDevices; ++slot) {
    if (lines_[slot] != nullptr) continue;
    // Started once, at the first socket line, and kept until the destructor. After a failed start
    // the flag stays false, so the next such open tries again.
    if (IsSocketLineName(report_.path) && !socketsStarted_) {
      DWORD err = 0;
      if (!StartSockets(err)) {
        report_.Fail("cannot open", err);
        return kInvalidHandle;
      }
      socketsStarted_ = true;
    }
    lines_[slot] = OpenLineOfKind(rules_, report_);
    // A failed open leaves the slot empty for the next try. The lowest free slot is taken, so the
    // number of a closed handle can come back for a different line.
    return lines_[slot] != nullptr ? slot : kInvalidHandle;
  }
  report_.Fail("cannot open", ERROR_TOO_MANY_OPEN_FILES);
  return kInvalidHandle;
}

bool Win32SerialDevices::ApplySettings(std::int32_t handle, const LineSettings& settings) {
  Win32Line* line = Find(handle);
  return line != nullptr && line->ApplySettings(settings);
}

bool Win32SerialDevices::ApplyTimeouts(std::int32_t handle, const LineTimeouts& timeouts) {
  Win32Line* line = Find(handle);
  return line != nullptr && line->ApplyTimeouts(timeouts);
}

int Win32SerialDevices::ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) {
  Win32Line* line = Find(handle);
  return line != nullptr ? line->ReadSome(buffer, size) : -1;
}

int Win32SerialDevices::WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) {
  Win32Line* line = Find(handle);
  return line != nullptr ? line->WriteSome(buffer, size) : -1;
}

unsigned Win32SerialDevices::Wait(std::int32_t handle, unsigned want, int timeoutMs) {
  Attention attention(console_);
  // With nothing wanted of the line, or no line behind the handle, the wait is still useful: it
  // ends on a key, a stop or the time limit.
  Win32Line* line = want != 0 ? Find(handle) : nullptr;
  if (line == nullptr) return attention.KeyOrStop(timeoutMs);
  return line->Wait(want, timeoutMs, attention);
}

void Win32SerialDevices::DiscardInput(std::int32_t handle) {
  if (Win32Line* line = Find(handle)) line->DiscardInput();
}

void Win32SerialDevices::Close(std::int32_t handle) {
  // Closing a handle twice does nothing the second time, unless a new open has taken the slot in
  // between.
  if (Find(handle) != nullptr) lines_[handle].reset();
}

std::uint32_t Win32SerialDevices::TakeLineErrors(std::int32_t handle) {
  Win32Line* line = Find(handle);
  return line != nullptr ? line->TakeLineErrors() : 0;
}

bool Win32SerialDevices::TakeRefusals(std::int32_t handle, LineRefusals& out) {
  Win32Line* line = Find(handle);
  return line != nullptr && line->TakeRefusals(out);
}

bool Win32SerialDevices::ListensBeyondLoopback(std::int32_t handle) {
  Win32Line* line = Find(handle);
  return line != nullptr && line->ListensBeyondLoopback();
}

}  // namespace comdrive
