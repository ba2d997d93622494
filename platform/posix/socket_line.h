// A TCP connection standing in for the serial line, for PC emulators that
// offer their serial port as a socket (names in platform/socket_line_name.h).
#pragma once

#include <cstddef>

#include "platform/peer_rules.h"

namespace comdrive {

// Opens the line. For tcp: the connected socket; for tcp-listen: the
// listening socket, whose connection is taken later by AcceptSocketLine.
// -1 on failure, with errno set and `what` naming the step that failed.
int OpenSocketLine(const char* name, bool& listening, const char*& what);

// A connection waiting on a listening socket, or -1 (errno EAGAIN when none
// is waiting yet); `peer` is where it comes from, "ADDR:PORT" in `text`.
int AcceptSocketLine(int listener, PeerAddress& peer, char* text, int size);

// Whether a listening socket takes connections from beyond this machine.
bool ListensBeyondLoopback(int listener);

}  // namespace comdrive
