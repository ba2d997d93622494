#include "platform/win32/comm_port_line.h"

#include "platform/win32/comm_settings.h"

namespace comdrive {

std::unique_ptr<Win32Line> CommPortLine::Take(HANDLE handle, const DCB& found, bool stateKnown, LineReport& report) {
  std::unique_ptr<CommPortLine> line(new CommPortLine(handle, report));
  if (!line->Ready()) {
    report.Fail("cannot open", GetLastError());
    return nullptr;
  }
  // Settings and time-outs found at open come back at close.
  line->saved_ = found;
  line->savedKnown_ = stateKnown && GetCommTimeouts(handle, &line->savedTimeouts_) != 0;
  COMMTIMEOUTS t = OverlappedTimeouts();
  SetCommTimeouts(handle, &t);
  line->TakeLineErrors();  // the first report counts from the open
  return line;
}

CommPortLine::~CommPortLine() {
  EndTransfers();
  if (savedKnown_) {
    SetCommState(handle_, &saved_);
    SetCommTimeouts(handle_, &savedTimeouts_);
  }
}

bool CommPortLine::ApplySettings(const LineSettings& s) {
  DCB dcb = DcbFor(s);
  if (SetCommState(handle_, &dcb)) return true;
  DWORD err = GetLastError();
  // A port a killed program left half set can refuse a whole new DCB: set
  // it first as it reported itself at open (which it takes), then try the
  // line's settings once more before failing.
  if (savedKnown_ || GetCommState(handle_, &saved_)) {
    DCB reported = saved_;
    if (SetCommState(handle_, &reported) && SetCommState(handle_, &dcb)) return true;
  }
  report_.Fail("line settings refused", err);
  return false;
}

// The line's limits are kept by the channel table's waits on every kind of
// line; a port's transfers wait in the port as long as it takes.
bool CommPortLine::ApplyTimeouts(const LineTimeouts&) {
  COMMTIMEOUTS t = OverlappedTimeouts();
  if (SetCommTimeouts(handle_, &t)) return true;
  report_.Fail("time-outs refused", GetLastError());
  return false;
}

int CommPortLine::Queued() {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(handle_, &errors, &stat)) {
    report_.Fail("failed", GetLastError());
    return -1;
  }
  // Reading the state clears it in the driver; kept until reported.
  errors_ |= errors;
  return static_cast<int>(stat.cbInQue);
}

void CommPortLine::DiscardInput() {
  if (!Ready()) return;
  DropReadAhead();
  PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR);
}

std::uint32_t CommPortLine::TakeLineErrors() {
  Queued();
  struct Mapping {
    DWORD driver;
    std::uint32_t error;
  };
  static constexpr Mapping kErrors[] = {
      {CE_BREAK, kLineBreak},          {CE_FRAME, kLineFraming},        {CE_RXPARITY, kLineParity},
      {CE_OVERRUN, kLineOverrun},      {CE_RXOVER, kLineInputOverflow}, {CE_TXFULL, kLineOutputFull},
      {CE_IOE, kLineDeviceIo},         {CE_DNS, kLineNotSelected},      {CE_OOP, kLineOutOfPaper},
      {CE_PTO, kLineDeviceTimeout},    {CE_MODE, kLineModeRefused},
  };
  std::uint32_t errors = 0;
  for (const Mapping& m : kErrors) {
    if (errors_ & m.driver) errors |= m.error;
  }
  errors_ = 0;
  return errors;
}

}  // namespace comdrive
