#include "platform/win32/overlapped_line.h"

#include <cstring>

namespace comdrive {

namespace {

// The other end of a pipe went (the virtual machine was turned off).
bool PipeEnded(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA;
}

}  // namespace

OverlappedLine::OverlappedLine(HANDLE handle, LineReport& report) : Win32Line(report), handle_(handle) {
  rd_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wr_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

OverlappedLine::~OverlappedLine() {
  // Transfers under way end before their buffers and events go.
  if (Ready()) EndTransfers();
  if (rd_.hEvent != nullptr) CloseHandle(rd_.hEvent);
  if (wr_.hEvent != nullptr) CloseHandle(wr_.hEvent);
  CloseHandle(handle_);
}

void OverlappedLine::EndTransfers() {
  CancelIo(handle_);
  FinishRead(true);
  FinishWrite(true);
}

void OverlappedLine::DropReadAhead() {
  // A read under way is ended too (what it may have read is as stale), by
  // itself: a purge alone does not end it everywhere (wine's), and a write
  // under way goes on.
  if (reading_) CancelIoEx(handle_, &rd_);
  FinishRead(true);
  aheadPos_ = aheadEnd_ = 0;
}

void OverlappedLine::Fail(const char* what, DWORD err) { report_.Fail(PipeEnded(err) ? "hung up" : what, err); }

// What a wait or an earlier read has read already, up to `size` bytes.
int OverlappedLine::TakeAhead(std::uint8_t* buffer, int size) {
  int n = aheadEnd_ - aheadPos_ < size ? aheadEnd_ - aheadPos_ : size;
  if (n <= 0) return 0;
  std::memcpy(buffer, ahead_ + aheadPos_, static_cast<std::size_t>(n));
  aheadPos_ += n;
  return n;
}

// A read of `count` bytes into `ahead_`, under way until they came: one
// byte when waiting for a port (it ends as soon as that byte comes, and
// what follows is read as it is queued: a longer read would be carried
// chunk by chunk by the emulator's server where there is one, wine's, at a
// round trip each), or what the device has queued, which ends at once.
bool OverlappedLine::StartRead(DWORD count) {
  // ReadFile itself resets the event.
  aheadPos_ = aheadEnd_ = 0;
  reading_ = true;
  if (ReadFile(handle_, ahead_, count, nullptr, &rd_)) return FinishRead(false);
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return true;
  reading_ = false;
  Fail("failed", err);
  return false;
}

// The end of an overlapped transfer under way: `underway` is cleared once
// it ended, and `moved` is what it moved. A transfer the port's time-outs
// ended (wine reports it as a failure with ERROR_TIMEOUT, Windows as a
// success) moved what it moved; an aborted one (`aborted`) moved nothing.
// False when it failed.
bool OverlappedLine::Finish(OVERLAPPED& ov, bool& underway, bool wait, DWORD& moved, bool& aborted) {
  moved = 0;
  aborted = false;
  if (!underway) return true;
  if (GetOverlappedResult(handle_, &ov, &moved, wait ? TRUE : FALSE)) {
    underway = false;
    return true;
  }
  DWORD err = GetLastError();
  if (err == ERROR_IO_INCOMPLETE) return true;
  underway = false;
  aborted = err == ERROR_OPERATION_ABORTED;
  if (aborted) return true;  // discarded, or the line closes
  if (err == ERROR_TIMEOUT || err == ERROR_SEM_TIMEOUT) {
    moved = static_cast<DWORD>(ov.InternalHigh);
    return true;
  }
  Fail("failed", err);
  return false;
}

bool OverlappedLine::FinishRead(bool wait) {
  bool wasReading = reading_;
  DWORD got = 0;
  bool aborted = false;
  if (!Finish(rd_, reading_, wait, got, aborted)) return false;
  if (wasReading && !reading_) {
    aheadPos_ = 0;
    aheadEnd_ = static_cast<int>(got);
  }
  return true;
}

// A write that ended short of its bytes (on a time-out) sends the rest:
// they were taken when it began.
bool OverlappedLine::FinishWrite(bool wait) {
  bool wasWriting = writing_;
  DWORD put = 0;
  bool aborted = false;
  if (!Finish(wr_, writing_, wait, put, aborted)) return false;
  if (!wasWriting || writing_ || aborted) return true;
  outDone_ += static_cast<int>(put);
  return outDone_ >= outLen_ || StartWrite();
}

bool OverlappedLine::StartWrite() {
  writing_ = true;
  if (WriteFile(handle_, out_ + outDone_, static_cast<DWORD>(outLen_ - outDone_), nullptr, &wr_)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return true;
  writing_ = false;
  Fail("failed", err);
  return false;
}

// What has arrived: what a read under way brought, then what the device
// has queued (a read of no more than is queued ends at once). With nothing
// there, a wait starts a read that waits.
int OverlappedLine::ReadSome(std::uint8_t* buffer, int size) {
  int n = TakeAhead(buffer, size);
  if (n == size) return n;
  if (!FinishRead(false)) return n > 0 ? n : -1;
  n += TakeAhead(buffer + n, size - n);
  if (n == size || reading_) return n;
  int queued = Queued();
  if (queued < 0) return n > 0 ? n : -1;
  if (queued == 0) return n;
  // Should the read not end at once after all, it stays under way and a
  // wait takes it up; nothing here waits for the line.
  if (!StartRead(static_cast<DWORD>(queued < kAheadSize ? queued : kAheadSize))) return n > 0 ? n : -1;
  return n + TakeAhead(buffer + n, size - n);
}

// The bytes are copied and the write left under way: taken, as bytes in
// the port's own output queue are. The next write waits until it ended.
int OverlappedLine::WriteSome(const std::uint8_t* buffer, int size) {
  if (!FinishWrite(false)) return -1;
  if (writing_ || size <= 0) return 0;
  int n = size < kOutSize ? size : kOutSize;
  std::memcpy(out_, buffer, static_cast<std::size_t>(n));
  outLen_ = n;
  outDone_ = 0;
  return StartWrite() && FinishWrite(false) ? n : -1;
}

// A wait in the system on the transfers under way, the keys and stop
// requests together.
unsigned OverlappedLine::Wait(unsigned want, int timeoutMs, const Attention& attention) {
  std::uint64_t start = NowMs();
  for (;;) {
    if (attention.KeyOrStop(0) != 0) return kWaitAttention;
    unsigned events = 0;
    if (want & kWaitLineOut) {
      if (!FinishWrite(false)) return kWaitLineDown;
      if (!writing_) events |= kWaitLineOut;
    }
    if (want & kWaitLineIn) {
      if (!FinishRead(false)) return kWaitLineDown;
      // Nothing read and no read under way: what is queued is there now;
      // without it, a read that waits for the next bytes starts.
      if (aheadPos_ == aheadEnd_ && !reading_) {
        int queued = Queued();
        if (queued < 0) return kWaitLineDown;
        if (queued > 0) events |= kWaitLineIn;
        if (queued == 0 && !StartRead(WaitingReadSize())) return kWaitLineDown;
      }
      if (aheadPos_ < aheadEnd_) events |= kWaitLineIn;
    }
    if (events != 0) return events;
    int left = LeftMs(start, timeoutMs);
    if (left == 0) return 0;
    HANDLE in = (want & kWaitLineIn) && reading_ ? rd_.hEvent : nullptr;
    HANDLE out = (want & kWaitLineOut) && writing_ ? wr_.hEvent : nullptr;
    if (attention.KeyOrStop(left, in, out) != 0) return kWaitAttention;
  }
}

}  // namespace comdrive
