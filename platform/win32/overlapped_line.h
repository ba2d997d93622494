// A line whose transfers are overlapped: a communications port or a named
// pipe. A read waits in the device for the next byte and a write for the
// device to take its bytes, each with an event that a wait watches beside
// the keys and stop requests.
#pragma once

#include "platform/win32/win32_line.h"

namespace comdrive {

class OverlappedLine : public Win32Line {
 public:
  ~OverlappedLine() override;

  int ReadSome(std::uint8_t* buffer, int size) override;
  int WriteSome(const std::uint8_t* buffer, int size) override;
  unsigned Wait(unsigned want, int timeoutMs, const Attention& attention) override;

 protected:
  // Takes `handle` (opened for overlapped transfers); Ready says whether
  // the events could be made.
  OverlappedLine(HANDLE handle, LineReport& report);
  bool Ready() const { return rd_.hEvent != nullptr && wr_.hEvent != nullptr; }
  // The bytes waiting in the device's input queue; -1 when it failed.
  virtual int Queued() = 0;
  // What a read that waits for the line asks for: it ends as soon as that
  // much came.
  virtual DWORD WaitingReadSize() const = 0;
  // Ends the transfers under way, as a close or a purge must first.
  void EndTransfers();
  // Ends the read under way and drops what was read ahead.
  void DropReadAhead();
  void Fail(const char* what, DWORD err);

  HANDLE handle_;
  static constexpr int kAheadSize = 4096;

 private:
  static constexpr int kOutSize = 16384;
  int TakeAhead(std::uint8_t* buffer, int size);
  // The overlapped transfers: start one, or take the result of one under
  // way (false when it failed; it may still be under way after true).
  bool StartRead(DWORD count);
  bool Finish(OVERLAPPED& ov, bool& underway, bool wait, DWORD& moved, bool& aborted);
  bool FinishRead(bool wait);
  bool FinishWrite(bool wait);
  bool StartWrite();

  OVERLAPPED rd_{};
  OVERLAPPED wr_{};
  bool reading_ = false;  // a read into `ahead_` is under way
  bool writing_ = false;  // a write of `out_` is under way
  // What a wait has read already, handed out before the device is read again.
  int aheadPos_ = 0;
  int aheadEnd_ = 0;
  std::uint8_t ahead_[kAheadSize];
  std::uint8_t out_[kOutSize];  // what a write under way sends
  int outLen_ = 0;              // bytes in `out_`
  int outDone_ = 0;             // of them, what ended writes moved
};

}  // namespace comdrive
