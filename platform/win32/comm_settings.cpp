#include "platform/win32/comm_settings.h"

namespace comdrive {

DCB DcbFor(const LineSettings& s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = static_cast<DWORD>(s.baudRate);
  dcb.fBinary = 1;
  dcb.fParity = s.parity != 0 ? 1 : 0;
  dcb.Parity = s.parity == 1 ? ODDPARITY : s.parity == 2 ? EVENPARITY : NOPARITY;
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  dcb.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = s.ctsFlow ? 1 : 0;
  dcb.fRtsControl = s.rtsHandshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fTXContinueOnXoff = 1;
  return dcb;
}

// No total time-outs: a read under way ends at the first quiet gap after
// its first byte, however long that byte takes (ending a read at its first
// byte with MAXDWORD time-outs is not honoured everywhere: wine waits the
// whole time-out). A write ends when the port took all of it.
COMMTIMEOUTS OverlappedTimeouts() {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = kQuietGapMs;
  return t;
}

}  // namespace comdrive
