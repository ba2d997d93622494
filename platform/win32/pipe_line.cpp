#include "platform/win32/pipe_line.h"

#include <climits>

namespace comdrive {

std::unique_ptr<Win32Line> PipeLine::Take(HANDLE handle, LineReport& report) {
  std::unique_ptr<PipeLine> line(new PipeLine(handle, report));
  if (!line->Ready()) {
    report.Fail("cannot open", GetLastError());
    return nullptr;
  }
  return line;
}

int PipeLine::Queued() {
  DWORD avail = 0;
  if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &avail, nullptr)) {
    report_.Fail("hung up", GetLastError());
    return -1;
  }
  return avail > INT_MAX ? INT_MAX : static_cast<int>(avail);
}

// The read under way ends, and what is queued is read empty.
void PipeLine::DiscardInput() {
  if (!Ready()) return;
  DropReadAhead();
  OpenLine::DiscardInput();
}

}  // namespace comdrive
