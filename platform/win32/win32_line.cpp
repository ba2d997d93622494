/*
 * Holds what the kinds of line have in common: turning a failed call into one line of text for the
 * operator, counting down a time limit, and waiting for a key or a stop request. The wait takes
 * its start time once and works out the remainder on each round, so wakes that lead to nothing
 * don't lengthen the limit. Failure text goes into a report that refers to the device by the path
 * stored there beforehand.
 */
#include "platform/win32/win32_line.h"

#include <cstdio>

#include "platform/process.h"
#include "platform/win32/stop_event.h"
#include "platform/win32/system_text.h"
#include "platform/win32/win32_console.h"

namespace comdrive {

namespace {

// How long a wait with nothing to watch (no console, no stop event)
// sleeps before it looks again.
constexpr DWORD kBlindWaitMs = 76;

// "\\.\pipe\NAME": a virtual machine's serial port offered as a pipe.
bool IsPipePath(const char* path) { return _strnicmp(path, R"(\\.\pipe\)", 9) == 0; }

}  // namespace

// Counts from system start, so only differences between two values mean anything, and setting the
// clock doesn't disturb them.
std::uint64_t NowMs() { return GetTickCount64(); }

int LeftMs(std::uint64_t start, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  std::uint64_t spent = NowMs() - start;
  // Compared in 64 bits before narrowing, so the cast only sees values below timeoutMs: of 500 ms
  // with 120 spent 380 are left, with 700 spent 0.
  return spent >= static_cast<std::uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

void LineReport::Fail(const char* what, DWORD err) {
  peerClosed = false;
  const char* hint = "";
  DWORD attributes = GetFileAttributesA(path);
  // Windows refuses to open a folder with the same access error as a port in use, so the
  // attributes must be looked at first.
  if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    hint = "; it is a folder: give a port such as COM1";
  } else if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
    hint = "; another program holds the port: close it first";
  } else if ((err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) && IsPipePath(path)) {
    hint = "; no such pipe: is the virtual machine running, and is this the pipe name of its serial port settings?";
  } else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    hint = "; see the Ports list of the Device Manager for the names this PC has";
  }
  char reason[256];
  SystemErrorText(err, reason, sizeof reason);
  std::snprintf(failure, sizeof failure, "%s: %s: %s%s", path, what, reason, hint);
}

bool LineReport::NotAPort() {
  std::snprintf(failure, sizeof failure,
                "%s: not a serial port: give a port such as COM1, or -str to use it as a plain stream", path);
  return false;
}

unsigned Attention::KeyOrStop(int timeoutMs, HANDLE also, HANDLE also2) const {
  std::uint64_t start = NowMs();
  for (;;) {
    // Looked at before the time limit, so even a timeoutMs of 0 reports a stop or key already
    // there.
    if (StopPending()) return kWaitAttention;
    if (console_ != nullptr && console_->InputWaiting()) return kWaitAttention;
    int left = LeftMs(start, timeoutMs);
    if (left == 0) return 0;
    HANDLE watch[4];
    DWORD count = 0;
    if (StopEvent() != nullptr) watch[count++] = StopEvent();
    HANDLE keys = console_ != nullptr ? console_->InputHandle() : nullptr;
    if (keys != nullptr) watch[count++] = keys;
    // With a stop event and a console the caller's handles start at index 2, without either at 0.
    DWORD firstAlso = count;
    if (also != nullptr) watch[count++] = also;
    if (also2 != nullptr) watch[count++] = also2;
    DWORD limit = left < 0 ? INFINITE : static_cast<DWORD>(left);
    if (count == 0) {
      Sleep(limit == INFINITE ? kBlindWaitMs : limit);
      if (limit != INFINITE) return 0;
      continue;
    }
    // Console input that is no key (focus, mouse, size) also wakes the
    // wait; InputWaiting drops it and the wait goes on.
    DWORD r = WaitForMultipleObjects(count, watch, FALSE, limit);
    if (r == WAIT_TIMEOUT) return 0;
    // Lower indexes are the stop event and console input: those go round again for the checks at
    // the top to judge.
    if (r >= WAIT_OBJECT_0 + firstAlso && r < WAIT_OBJECT_0 + count) return StopPending() ? kWaitAttention : 0u;
    // Keeps a wait that fails at once from spinning; the time limit still runs.
    if (r == WAIT_FAILED) Sleep(1);
  }
}

}  // namespace comdrive
