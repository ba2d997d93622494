// A TCP connection standing in for the serial line, for PC emulators that
// offer their serial port as a socket (names in platform/socket_line_name.h).
#pragma once

#include <cstddef>

namespace comdrive {

// Opens the line. For tcp: the connected socket; for tcp-listen: the
// listening socket, whose connection is taken later by AcceptSocketLine.
// -1 on failure, with errno set and `what` naming the step that failed.
int OpenSocketLine(const char* name, bool& listening, const char*& what);

// A connection waiting on a listening socket, or -1 (errno EAGAIN when none
// is waiting yet).
int AcceptSocketLine(int listener);

}  // namespace comdrive
