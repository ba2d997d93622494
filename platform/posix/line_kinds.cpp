/*
 * Sends a socket line name to TcpLine and any other to TtyLine. The rules or tuning pointer that
 * the chosen kind dereferences must be set.
 */
#include "platform/posix/line_kinds.h"

#include "platform/posix/tcp_line.h"
#include "platform/posix/tty_line.h"
#include "platform/socket_line_name.h"

namespace comdrive {

std::unique_ptr<PosixLine> OpenLineOfKind(const LineKindSetup& setup, LineReport& report) {
  const char* path = report.path;
  if (IsSocketLineName(path)) return TcpLine::Open(path, *setup.rules, report);
  return TtyLine::Open(path, setup.lockDir, *setup.tuning, report);
}

}  // namespace comdrive
