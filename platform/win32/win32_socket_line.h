// TCP lines through Winsock, for PC emulators that offer their serial port
// as a socket (names in platform/socket_line_name.h). Sockets are kept as
// plain numbers so that only this file's source needs winsock2.h.
#pragma once

#include <cstdint>
#include <windows.h>

#include "platform/peer_rules.h"

namespace comdrive {

using SocketId = UINT_PTR;
constexpr SocketId kNoSocket = ~static_cast<SocketId>(0);

// Winsock for this process; every StartSockets that succeeded is matched by
// one StopSockets.
bool StartSockets(DWORD& err);
void StopSockets();

// Opens the line: for tcp: the connected socket, for tcp-listen: the
// listening one. kNoSocket on failure, with `what` naming the step that
// failed and `err` the reason. `wake` is set whenever the socket has news
// (bytes, room to write, a client, a close).
SocketId OpenSocketLine(const char* name, HANDLE wake, bool& listening, const char*& what, DWORD& err);
// The client waiting on a listening socket, set up as the line; kNoSocket
// when none is waiting yet. `peer` is where it comes from, "ADDR:PORT" in
// `text`.
SocketId AcceptSocketLine(SocketId listener, HANDLE wake, PeerAddress& peer, char* text, int size);
// Whether a listening socket takes connections from beyond this machine.
bool ListensBeyondLoopback(SocketId listener);

// >0 bytes moved, 0 when none can move now, -1 when the connection ended:
// `err` 0 for a close by the peer, else the reason.
int SocketRead(SocketId s, std::uint8_t* buffer, int size, DWORD& err);
int SocketWrite(SocketId s, const std::uint8_t* buffer, int size, DWORD& err);
// Without waiting: whether bytes (or a close) can be read, and whether a
// write takes bytes; false with `err` when the socket failed.
bool SocketReady(SocketId s, bool& readable, bool& writable, DWORD& err);
// Whether the connection's end (a close or a failure) waits to be read.
bool SocketEnded(SocketId s);
// The error a connection failed with (a peer that stopped answering the
// keepalive probes), or 0.
DWORD PendingSocketError(SocketId s);
void CloseSocket(SocketId s);

}  // namespace comdrive
