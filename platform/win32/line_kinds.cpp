#include "platform/win32/line_kinds.h"

#include "platform/socket_line_name.h"
#include "platform/win32/comm_port_line.h"
#include "platform/win32/file_line.h"
#include "platform/win32/pipe_line.h"
#include "platform/win32/tcp_line.h"

namespace comdrive {

std::unique_ptr<Win32Line> OpenLineOfKind(const PeerRules& rules, LineReport& report) {
  const char* path = report.path;
  if (IsSocketLineName(path)) return TcpLine::Open(path, rules, report);
  // No sharing: while we hold the port no other program can open it, and
  // the open fails while another one holds it. A port's transfers are
  // overlapped; anything else found under the name (a file in stream mode)
  // is opened again for plain transfers. A pipe is opened once, its
  // transfers overlapped as a port's: an emulator's pipe takes one client
  // at a time.
  bool pipeName = _strnicmp(path, R"(\\.\pipe\)", 9) == 0;
  DWORD flags = FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED;
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  // A port answers for its time-outs even when its settings are ones the
  // DCB cannot express (a port a killed program left half set).
  DCB found{};
  found.DCBlength = sizeof found;
  COMMTIMEOUTS timeouts{};
  bool stateKnown = h != INVALID_HANDLE_VALUE && GetCommState(h, &found) != 0;
  bool comm = stateKnown || (h != INVALID_HANDLE_VALUE && GetCommTimeouts(h, &timeouts) != 0);
  if (h != INVALID_HANDLE_VALUE && !comm && !pipeName) {
    CloseHandle(h);
    h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    report.Fail("cannot open", GetLastError());
    return nullptr;
  }
  if (comm) return CommPortLine::Take(h, found, stateKnown, report);
  if (GetFileType(h) == FILE_TYPE_PIPE) return PipeLine::Take(h, report);
  return FileLine::Take(h, report);
}

}  // namespace comdrive
