#include "platform/win32/file_line.h"

namespace comdrive {

// A read ends at once; a file that gives nothing more has ended.
int FileLine::ReadSome(std::uint8_t* buffer, int size) {
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
    report_.Fail("failed", GetLastError());
    return -1;
  }
  if (got == 0) {
    report_.Fail("hung up", ERROR_HANDLE_EOF);
    return -1;
  }
  return static_cast<int>(got);
}

// A write returns with what it took.
int FileLine::WriteSome(const std::uint8_t* buffer, int size) {
  DWORD written = 0;
  if (!WriteFile(handle_, buffer, static_cast<DWORD>(size), &written, nullptr)) {
    DWORD err = GetLastError();
    if (err != ERROR_TIMEOUT && err != ERROR_SEM_TIMEOUT) {
      report_.Fail("failed", err);
      return -1;
    }
  }
  stalled_ = written == 0 && size > 0;
  return static_cast<int>(written);
}

// Reads and writes end at once. After a write that moved nothing the file
// is given a moment first, so that one that refuses at once is not asked
// again and again.
unsigned FileLine::Wait(unsigned want, int timeoutMs, const Attention& attention) {
  if (attention.KeyOrStop(0) != 0) return kWaitAttention;
  unsigned events = want & kWaitLineIn;
  if (want & kWaitLineOut) {
    if (stalled_ && attention.KeyOrStop(timeoutMs >= 0 && timeoutMs < 10 ? timeoutMs : 10) != 0) return kWaitAttention;
    stalled_ = false;
    events |= kWaitLineOut;
  }
  return events;
}

}  // namespace comdrive
