#include "platform/win32/win32_serial_devices.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "platform/socket_line_name.h"
#include "platform/win32/comm_settings.h"
#include "platform/win32/system_text.h"
#include "platform/win32/stop_event.h"
#include "platform/win32/win32_console.h"

namespace comdrive {

namespace {

// How long a wait with nothing to watch (no console, no stop event)
// sleeps before it looks again.
constexpr DWORD kBlindWaitMs = 76;

std::uint64_t NowMs() { return GetTickCount64(); }

// "\\.\pipe\NAME": a virtual machine's serial port offered as a pipe.
bool IsPipePath(const char* path) { return _strnicmp(path, R"(\\.\pipe\)", 9) == 0; }

// The other end of a pipe went (the virtual machine was turned off).
bool PipeEnded(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA;
}

// What is left of timeoutMs since `start`: -1 (no limit) stays -1.
int LeftMs(std::uint64_t start, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  std::uint64_t spent = NowMs() - start;
  return spent >= static_cast<std::uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(spent);
}

}  // namespace

Win32SerialDevices::~Win32SerialDevices() {
  for (int i = 0; i < kMaxDevices; ++i) {
    if (InUse(devices_[i])) Close(i);
  }
  if (socketsStarted_) StopSockets();
}

void Win32SerialDevices::DevicePath(const char* name, char* out, int size) {
  std::size_t n = std::strlen(name);
  bool comNumber = n >= 4 && _strnicmp(name, "COM", 3) == 0;
  for (std::size_t i = 3; comNumber && i < n; ++i) comNumber = name[i] >= '0' && name[i] <= '9';
  // COM1..COM9 are known by their plain names; higher numbers only in the
  // device namespace.
  if (comNumber && n > 4) {
    std::snprintf(out, static_cast<std::size_t>(size), "\\\\.\\%s", name);
  } else {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", name);
  }
}

// One line: the device, what failed, the system's reason and the usual
// remedy where there is one.
void Win32SerialDevices::Fail(const char* what, DWORD err) {
  peerClosed_ = false;
  const char* hint = "";
  DWORD attributes = GetFileAttributesA(path_);
  if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    hint = "; it is a folder: give a port such as COM1";
  } else if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
    hint = "; another program holds the port: close it first";
  } else if ((err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) && IsPipePath(path_)) {
    hint = "; no such pipe: is the virtual machine running, and is this the pipe name of its serial port settings?";
  } else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    hint = "; see the Ports list of the Device Manager for the names this PC has";
  }
  char reason[256];
  SystemErrorText(err, reason, sizeof reason);
  std::snprintf(failure_, sizeof failure_, "%s: %s: %s%s", path_, what, reason, hint);
}

// A file or a device that is no port, named as the line in port mode.
bool Win32SerialDevices::NotAPort() {
  std::snprintf(failure_, sizeof failure_,
                "%s: not a serial port: give a port such as COM1, or -str to use it as a plain stream", path_);
  return false;
}

Win32SerialDevices::Device* Win32SerialDevices::Find(std::int32_t handle) {
  if (handle < 0 || handle >= kMaxDevices) return nullptr;
  Device* d = &devices_[handle];
  return InUse(*d) ? d : nullptr;
}

std::int32_t Win32SerialDevices::Open(const char* name) {
  failure_[0] = '\0';
  DevicePath(name, path_, sizeof path_);
  int slot = -1;
  for (int i = 0; i < kMaxDevices && slot < 0; ++i) {
    if (!InUse(devices_[i])) slot = i;
  }
  if (slot < 0) {
    Fail("cannot open", ERROR_TOO_MANY_OPEN_FILES);
    return kInvalidHandle;
  }
  if (IsSocketLineName(path_)) return OpenSocket(slot);
  // No sharing: while we hold the port no other program can open it, and
  // the open fails while another one holds it. A port's transfers are
  // overlapped; anything else found under the name (a file in stream mode)
  // is opened again for plain transfers. A pipe is opened once, its
  // transfers overlapped as a port's: an emulator's pipe takes one client
  // at a time.
  bool pipeName = IsPipePath(path_);
  DWORD flags = FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED;
  HANDLE h = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  // A port answers for its time-outs even when its settings are ones the
  // DCB cannot express (a port a killed program left half set).
  DCB probe{};
  probe.DCBlength = sizeof probe;
  COMMTIMEOUTS found{};
  bool stateKnown = h != INVALID_HANDLE_VALUE && GetCommState(h, &probe) != 0;
  bool comm = stateKnown || (h != INVALID_HANDLE_VALUE && GetCommTimeouts(h, &found) != 0);
  if (h != INVALID_HANDLE_VALUE && !comm && !pipeName) {
    CloseHandle(h);
    h = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    Fail("cannot open", GetLastError());
    return kInvalidHandle;
  }
  Device& d = devices_[slot];
  d = Device{};
  d.handle = h;
  d.comm = comm;
  d.pipe = !d.comm && GetFileType(h) == FILE_TYPE_PIPE;
  if (d.comm || d.pipe) {
    if (!OpenOverlapped(d)) {
      Fail("cannot open", GetLastError());
      CloseHandle(h);
      d = Device{};
      return kInvalidHandle;
    }
  }
  if (d.comm) {
    // Settings and time-outs found at open come back at close.
    d.saved = probe;
    d.savedKnown = stateKnown && GetCommTimeouts(h, &d.savedTimeouts) != 0;
    COMMTIMEOUTS t = OverlappedTimeouts();
    SetCommTimeouts(h, &t);
    TakeErrorWord(slot);  // the first report counts from the open
  }
  return slot;
}

// The events an overlapped port's transfers set when they end.
bool Win32SerialDevices::OpenOverlapped(Device& d) {
  d.rd.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  d.wr.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (d.rd.hEvent == nullptr || d.wr.hEvent == nullptr) {
    if (d.rd.hEvent != nullptr) CloseHandle(d.rd.hEvent);
    if (d.wr.hEvent != nullptr) CloseHandle(d.wr.hEvent);
    return false;
  }
  return true;
}

// A TCP line, with its own event for waits.
std::int32_t Win32SerialDevices::OpenSocket(int slot) {
  DWORD err = 0;
  if (!socketsStarted_ && !StartSockets(err)) {
    Fail("cannot open", err);
    return kInvalidHandle;
  }
  socketsStarted_ = true;
  HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) {
    Fail("cannot open", GetLastError());
    return kInvalidHandle;
  }
  bool listening = false;
  const char* what = "cannot open";
  SocketId s = OpenSocketLine(path_, wake, listening, what, err);
  if (s == kNoSocket) {
    CloseHandle(wake);
    Fail(what, err);
    return kInvalidHandle;
  }
  Device& d = devices_[slot];
  d = Device{};
  d.socket = true;
  d.listening = listening;
  d.sock = s;
  d.wake = wake;
  return slot;
}

bool Win32SerialDevices::ApplySettings(std::int32_t handle, const LineSettings& s) {
  Device* d = Find(handle);
  if (d == nullptr) return false;
  // No line settings on a socket or a pipe: the program that asked for them
  // says so.
  if (d->socket || d->pipe) return true;
  if (!d->comm) return NotAPort();
  DCB dcb = DcbFor(s);
  if (SetCommState(d->handle, &dcb)) return true;
  DWORD err = GetLastError();
  // A port a killed program left half set can refuse a whole new DCB: set
  // it first as it reported itself at open (which it takes), then try the
  // line's settings once more before failing.
  if (d->savedKnown || GetCommState(d->handle, &d->saved)) {
    DCB reported = d->saved;
    if (SetCommState(d->handle, &reported) && SetCommState(d->handle, &dcb)) return true;
  }
  Fail("line settings refused", err);
  return false;
}

// The line's limits are kept by the channel table's waits on every kind of
// line; a port's transfers wait in the port as long as it takes.
bool Win32SerialDevices::ApplyTimeouts(std::int32_t handle, const LineTimeouts&) {
  Device* d = Find(handle);
  if (d == nullptr) return false;
  if (d->socket || d->pipe) return true;
  if (!d->comm) return NotAPort();
  COMMTIMEOUTS t = OverlappedTimeouts();
  if (SetCommTimeouts(d->handle, &t)) return true;
  Fail("time-outs refused", GetLastError());
  return false;
}

int Win32SerialDevices::Queued(Device& d) {
  if (d.pipe) {
    DWORD avail = 0;
    if (!PeekNamedPipe(d.handle, nullptr, 0, nullptr, &avail, nullptr)) {
      Fail("hung up", GetLastError());
      return -1;
    }
    return avail > INT_MAX ? INT_MAX : static_cast<int>(avail);
  }
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(d.handle, &errors, &stat)) {
    Fail("failed", GetLastError());
    return -1;
  }
  // Reading the state clears it in the driver; kept until reported.
  d.errors |= errors;
  return static_cast<int>(stat.cbInQue);
}

// A listening line takes the client that is waiting, if one is and its
// address is allowed; one that is not is closed at once.
bool Win32SerialDevices::AcceptWaiting(Device& d) {
  if (!d.listening || d.conn != kNoSocket) return true;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    SocketId s = AcceptSocketLine(d.sock, d.wake, peer, text, sizeof text);
    if (s == kNoSocket) return false;
    if (rules_.Allows(peer)) {
      d.conn = s;
      return true;
    }
    CloseSocket(s);
    d.refused.Note(false, text);
  }
}

bool Win32SerialDevices::RefuseWaiting(Device& d) {
  bool any = false;
  for (;;) {
    PeerAddress peer{};
    char text[64];
    SocketId s = AcceptSocketLine(d.sock, d.wake, peer, text, sizeof text);
    if (s == kNoSocket) return any;
    // Closed without reading: its bytes, if it sent any, are never carried out.
    CloseSocket(s);
    any = true;
    d.refused.Note(rules_.Allows(peer), text);
  }
}

bool Win32SerialDevices::TakeRefusals(std::int32_t handle, LineRefusals& out) {
  Device* d = Find(handle);
  return d != nullptr && d->refused.Take(out);
}

bool Win32SerialDevices::ListensBeyondLoopback(std::int32_t handle) {
  Device* d = Find(handle);
  return d != nullptr && d->listening && comdrive::ListensBeyondLoopback(d->sock);
}

// The client of a listening line went: the line stays, for the next one.
int Win32SerialDevices::EndClient(Device& d, DWORD err) {
  CloseSocket(d.conn);
  d.conn = kNoSocket;
  if (err == 0) return kClientClosed;
  Fail("lost its client", err);
  return kClientLost;
}

// A connection that ended: the listening line's client, or the line.
int Win32SerialDevices::SocketFailed(Device& d, DWORD err) {
  if (d.listening) return EndClient(d, err);
  Fail(err == 0 ? "hung up" : "failed", err == 0 ? ERROR_GRACEFUL_DISCONNECT : err);
  peerClosed_ = err == 0;
  return -1;
}

int Win32SerialDevices::ReadSome(std::int32_t handle, std::uint8_t* buffer, int size) {
  Device* d = Find(handle);
  if (d == nullptr) return -1;
  if (d->socket) {
    if (!AcceptWaiting(*d)) return 0;
    DWORD err = 0;
    int got = SocketRead(IoSocket(*d), buffer, size, err);
    return got >= 0 ? got : SocketFailed(*d, err);
  }
  if (d->comm || d->pipe) return ReadPort(*d, buffer, size);
  // A file in stream mode: a read ends at once.
  int n = TakeAhead(*d, buffer, size);
  if (n == size) return n;
  DWORD want = static_cast<DWORD>(size - n);
  DWORD got = 0;
  if (!ReadFile(d->handle, buffer + n, want, &got, nullptr)) {
    Fail("failed", GetLastError());
    return n > 0 ? n : -1;
  }
  // A file that gives nothing more has ended.
  if (got == 0 && n == 0) {
    Fail("hung up", ERROR_HANDLE_EOF);
    return -1;
  }
  return n + static_cast<int>(got);
}

// What a wait or an earlier read has read already, up to `size` bytes.
int Win32SerialDevices::TakeAhead(Device& d, std::uint8_t* buffer, int size) {
  int n = d.aheadEnd - d.aheadPos < size ? d.aheadEnd - d.aheadPos : size;
  if (n <= 0) return 0;
  std::memcpy(buffer, d.ahead + d.aheadPos, static_cast<std::size_t>(n));
  d.aheadPos += n;
  return n;
}

// A read of `count` bytes into `ahead`, under way until they came: one
// byte when waiting for the line (it ends as soon as that byte comes, and
// what follows is read as it is queued: a longer read would be carried
// chunk by chunk by the emulator's server where there is one, wine's, at a
// round trip each), or what the port has queued, which ends at once.
bool Win32SerialDevices::StartRead(Device& d, DWORD count) {
  // ReadFile itself resets the event.
  d.aheadPos = d.aheadEnd = 0;
  d.reading = true;
  if (ReadFile(d.handle, d.ahead, count, nullptr, &d.rd)) return FinishRead(d, false);
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return true;
  d.reading = false;
  Fail(PipeEnded(err) ? "hung up" : "failed", err);
  return false;
}

// The end of an overlapped transfer under way: `underway` is cleared once
// it ended, and `moved` is what it moved. A transfer the port's time-outs
// ended (wine reports it as a failure with ERROR_TIMEOUT, Windows as a
// success) moved what it moved; an aborted one (`aborted`) moved nothing.
// False when it failed.
bool Win32SerialDevices::Finish(HANDLE h, OVERLAPPED& ov, bool& underway, bool wait, DWORD& moved, bool& aborted) {
  moved = 0;
  aborted = false;
  if (!underway) return true;
  if (GetOverlappedResult(h, &ov, &moved, wait ? TRUE : FALSE)) {
    underway = false;
    return true;
  }
  DWORD err = GetLastError();
  if (err == ERROR_IO_INCOMPLETE) return true;
  underway = false;
  aborted = err == ERROR_OPERATION_ABORTED;
  if (aborted) return true;  // discarded, or the port closes
  if (err == ERROR_TIMEOUT || err == ERROR_SEM_TIMEOUT) {
    moved = static_cast<DWORD>(ov.InternalHigh);
    return true;
  }
  Fail(PipeEnded(err) ? "hung up" : "failed", err);
  return false;
}

bool Win32SerialDevices::FinishRead(Device& d, bool wait) {
  bool wasReading = d.reading;
  DWORD got = 0;
  bool aborted = false;
  if (!Finish(d.handle, d.rd, d.reading, wait, got, aborted)) return false;
  if (wasReading && !d.reading) {
    d.aheadPos = 0;
    d.aheadEnd = static_cast<int>(got);
  }
  return true;
}

// A write that ended short of its bytes (on a time-out) sends the rest:
// they were taken when it began.
bool Win32SerialDevices::FinishWrite(Device& d, bool wait) {
  bool wasWriting = d.writing;
  DWORD put = 0;
  bool aborted = false;
  if (!Finish(d.handle, d.wr, d.writing, wait, put, aborted)) return false;
  if (!wasWriting || d.writing || aborted) return true;
  d.outDone += static_cast<int>(put);
  return d.outDone >= d.outLen || StartWrite(d);
}

bool Win32SerialDevices::StartWrite(Device& d) {
  d.writing = true;
  if (WriteFile(d.handle, d.out + d.outDone, static_cast<DWORD>(d.outLen - d.outDone), nullptr, &d.wr)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return true;
  d.writing = false;
  Fail(PipeEnded(err) ? "hung up" : "failed", err);
  return false;
}

// What has arrived: what a read under way brought, then what the port has
// queued (a read of no more than is queued ends at once). With nothing
// there, a wait starts a read that waits.
int Win32SerialDevices::ReadPort(Device& d, std::uint8_t* buffer, int size) {
  int n = TakeAhead(d, buffer, size);
  if (n == size) return n;
  if (!FinishRead(d, false)) return n > 0 ? n : -1;
  n += TakeAhead(d, buffer + n, size - n);
  if (n == size || d.reading) return n;
  int queued = Queued(d);
  if (queued < 0) return n > 0 ? n : -1;
  if (queued == 0) return n;
  // Should the read not end at once after all, it stays under way and a
  // wait takes it up; nothing here waits for the line.
  if (!StartRead(d, static_cast<DWORD>(queued < kAheadSize ? queued : kAheadSize))) return n > 0 ? n : -1;
  return n + TakeAhead(d, buffer + n, size - n);
}

// The bytes are copied and the write left under way: taken, as bytes in
// the port's own output queue are. The next write waits until it ended.
int Win32SerialDevices::WritePort(Device& d, const std::uint8_t* buffer, int size) {
  if (!FinishWrite(d, false)) return -1;
  if (d.writing || size <= 0) return 0;
  int n = size < kOutSize ? size : kOutSize;
  std::memcpy(d.out, buffer, static_cast<std::size_t>(n));
  d.outLen = n;
  d.outDone = 0;
  return StartWrite(d) && FinishWrite(d, false) ? n : -1;
}

// A port's wait is a wait in the system on its transfers under way, the
// keys and stop requests together.
unsigned Win32SerialDevices::WaitPort(Device& d, unsigned want, int timeoutMs) {
  std::uint64_t start = NowMs();
  for (;;) {
    if (KeyOrStop(0) != 0) return kWaitAttention;
    unsigned events = 0;
    if (want & kWaitLineOut) {
      if (!FinishWrite(d, false)) return kWaitLineDown;
      if (!d.writing) events |= kWaitLineOut;
    }
    if (want & kWaitLineIn) {
      if (!FinishRead(d, false)) return kWaitLineDown;
      // Nothing read and no read under way: what is queued is there now;
      // without it, a read that waits for the next byte starts (on a pipe,
      // one that ends with whatever the next write brings, however much).
      if (d.aheadPos == d.aheadEnd && !d.reading) {
        int queued = Queued(d);
        if (queued < 0) return kWaitLineDown;
        if (queued > 0) events |= kWaitLineIn;
        if (queued == 0 && !StartRead(d, d.pipe ? kAheadSize : 1)) return kWaitLineDown;
      }
      if (d.aheadPos < d.aheadEnd) events |= kWaitLineIn;
    }
    if (events != 0) return events;
    int left = LeftMs(start, timeoutMs);
    if (left == 0) return 0;
    HANDLE in = (want & kWaitLineIn) && d.reading ? d.rd.hEvent : nullptr;
    HANDLE out = (want & kWaitLineOut) && d.writing ? d.wr.hEvent : nullptr;
    if (KeyOrStop(left, in, out) != 0) return kWaitAttention;
  }
}

int Win32SerialDevices::WriteSome(std::int32_t handle, const std::uint8_t* buffer, int size) {
  Device* d = Find(handle);
  if (d == nullptr) return -1;
  if (d->socket) {
    if (!AcceptWaiting(*d)) return 0;
    DWORD err = 0;
    int put = SocketWrite(IoSocket(*d), buffer, size, err);
    if (put < 0) return SocketFailed(*d, err);
    d->stalled = put == 0 && size > 0;
    return put;
  }
  if (d->comm || d->pipe) return WritePort(*d, buffer, size);
  DWORD written = 0;
  // A file's write (stream mode) returns with what it took.
  if (!WriteFile(d->handle, buffer, static_cast<DWORD>(size), &written, nullptr)) {
    DWORD err = GetLastError();
    if (err != ERROR_TIMEOUT && err != ERROR_SEM_TIMEOUT) {
      Fail("failed", err);
      return -1;
    }
  }
  d->stalled = written == 0 && size > 0;
  return static_cast<int>(written);
}

// A key at the console or a request to stop, waiting at most timeoutMs.
unsigned Win32SerialDevices::KeyOrStop(int timeoutMs, HANDLE also, HANDLE also2) {
  std::uint64_t start = NowMs();
  for (;;) {
    if (StopPending()) return kWaitAttention;
    if (console_ != nullptr && console_->InputWaiting()) return kWaitAttention;
    int left = LeftMs(start, timeoutMs);
    if (left == 0) return 0;
    HANDLE watch[4];
    DWORD count = 0;
    if (StopEvent() != nullptr) watch[count++] = StopEvent();
    HANDLE keys = console_ != nullptr ? console_->InputHandle() : nullptr;
    if (keys != nullptr) watch[count++] = keys;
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
    if (r >= WAIT_OBJECT_0 + firstAlso && r < WAIT_OBJECT_0 + count) return StopPending() ? kWaitAttention : 0u;
    if (r == WAIT_FAILED) Sleep(1);
  }
}

// A TCP line is waited on in the system: its event, keys and stops at once.
unsigned Win32SerialDevices::WaitSocket(Device& d, unsigned want, int timeoutMs) {
  std::uint64_t start = NowMs();
  for (;;) {
    if (KeyOrStop(0) != 0) return kWaitAttention;
    // Cleared before looking, so that news after the look wakes the wait.
    ResetEvent(d.wake);
    // A listening line without a client waits for one to connect.
    bool awaiting = d.listening && d.conn == kNoSocket;
    bool readable = awaiting || (want & kWaitLineIn) != 0;
    bool writable = !awaiting && (want & kWaitLineOut) != 0;
    DWORD err = 0;
    // With a client served, a connection that comes meanwhile is refused
    // at once; without one, the client is taken here, so that one refused
    // is told at once.
    if (d.listening && !awaiting) {
      bool newcomer = true;
      bool none = false;
      // A newcomer that met the served client's end came after it: it is
      // the next client, taken once the end is read.
      if (SocketReady(d.sock, newcomer, none, err) && newcomer && !SocketEnded(d.conn) && RefuseWaiting(d)) {
        return kWaitAttention;
      }
    } else if (awaiting) {
      bool newcomer = true;
      bool none = false;
      if (SocketReady(d.sock, newcomer, none, err) && newcomer) {
        int before = d.refused.notAllowed;
        bool taken = AcceptWaiting(d);
        if (d.refused.notAllowed != before) return kWaitAttention | (taken ? kWaitLineIn : 0u);
        if (taken) return kWaitLineIn;
      }
    }
    if (!SocketReady(awaiting ? d.sock : IoSocket(d), readable, writable, err)) {
      if (d.listening && !awaiting) return kWaitLineIn;  // the read says how the client went
      Fail("failed", err);
      return kWaitLineDown;
    }
    unsigned events = (readable ? kWaitLineIn : 0u) | (writable ? kWaitLineOut : 0u);
    if (events != 0) return events;
    int left = LeftMs(start, timeoutMs);
    if (left == 0) return 0;
    if (KeyOrStop(left, d.wake) != 0) return kWaitAttention;
  }
}

unsigned Win32SerialDevices::Wait(std::int32_t handle, unsigned want, int timeoutMs) {
  Device* d = want != 0 ? Find(handle) : nullptr;
  if (d == nullptr) return KeyOrStop(timeoutMs);
  if (d->socket) return WaitSocket(*d, want, timeoutMs);
  if (d->comm || d->pipe) return WaitPort(*d, want, timeoutMs);
  // A file in stream mode: its reads and writes end at once. After a write
  // that moved nothing it is given a moment first, so that one that refuses
  // at once is not asked again and again.
  if (KeyOrStop(0) != 0) return kWaitAttention;
  unsigned events = want & kWaitLineIn;
  if (want & kWaitLineOut) {
    if (d->stalled && KeyOrStop(timeoutMs >= 0 && timeoutMs < 10 ? timeoutMs : 10) != 0) return kWaitAttention;
    d->stalled = false;
    events |= kWaitLineOut;
  }
  return events;
}

void Win32SerialDevices::DiscardInput(std::int32_t handle) {
  Device* d = Find(handle);
  if (d == nullptr) return;
  if (d->comm) {
    // A read under way is ended too (what it may have read is as stale),
    // by itself: a purge alone does not end it everywhere (wine's), and a
    // write under way goes on.
    if (d->reading) CancelIoEx(d->handle, &d->rd);
    PurgeComm(d->handle, PURGE_RXABORT | PURGE_RXCLEAR);
    FinishRead(*d, true);
    d->aheadPos = d->aheadEnd = 0;
    return;
  }
  if (d->pipe) {
    // A pipe has no queue to purge: the read under way ends, and what is
    // queued is read empty.
    if (d->reading) CancelIoEx(d->handle, &d->rd);
    FinishRead(*d, true);
    d->aheadPos = d->aheadEnd = 0;
    std::uint8_t sink[4096];
    for (std::size_t dropped = 0; dropped < kMostDiscarded;) {
      auto n = ReadPort(*d, sink, sizeof sink);
      if (n <= 0) break;
      dropped += static_cast<std::size_t>(n);
    }
    return;
  }
  d->aheadPos = d->aheadEnd = 0;
  // A socket or pipe has no queue to flush: read it empty.
  std::uint8_t sink[4096];
  for (std::size_t dropped = 0; d->socket && dropped < kMostDiscarded;) {
    auto n = ReadSome(handle, sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

void Win32SerialDevices::Close(std::int32_t handle) {
  Device* d = Find(handle);
  if (d == nullptr) return;
  if (d->comm || d->pipe) {
    // Transfers under way end before their buffers and events go.
    CancelIo(d->handle);
    FinishRead(*d, true);
    FinishWrite(*d, true);
    CloseHandle(d->rd.hEvent);
    CloseHandle(d->wr.hEvent);
  }
  if (d->comm && d->savedKnown) {
    SetCommState(d->handle, &d->saved);
    SetCommTimeouts(d->handle, &d->savedTimeouts);
  }
  if (d->socket) {
    CloseSocket(d->conn);
    CloseSocket(d->sock);
    CloseHandle(d->wake);
  } else {
    CloseHandle(d->handle);
  }
  *d = Device{};
}

std::uint32_t Win32SerialDevices::TakeErrorWord(std::int32_t handle) {
  Device* d = Find(handle);
  if (d == nullptr || !d->comm) return 0;
  Queued(*d);
  // The driver's CE_ bits are the bits of the error word.
  std::uint32_t word = d->errors;
  d->errors = 0;
  return word;
}

}  // namespace comdrive
