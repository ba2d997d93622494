// The operator's commands, the byte trace and the buffer dumps.
#include "protocol/link.h"
#include "serial/line_status.h"

namespace comdrive {

const char* LinkStateName(LinkState state) {
  static constexpr const char* kNames[] = {"Error", "Pause", "ReadHdr", "Read", "ReadToFile", "ReadCSumWrite",
                                           "ReadCSumInterpret", "Write", "WriteFromFile", "WriteCSum"};
  auto i = static_cast<std::int32_t>(state);
  return i >= 0 && i < 10 ? kNames[i] : "?";
}

void DumpBuffer(LogStream& log, const char* title, const std::uint8_t* data, long length, long width) {
  log.Printf("\n%s", title);
  log.Printf("\nIndex :");
  for (long i = 0; i < width; ++i) log.Printf(" %02ld", i);
  log.Printf("\n");
  for (long i = 0; i < length; ++i) {
    if (i % width == 0) log.Printf("\n%6ld:", i);
    log.Printf(" %02X", data[i]);
  }
  log.Printf("\n");
}

void Link::Carry(LinkCommand command) {
  switch (command) {
    case LinkCommand::CloseAllFiles:
      CloseAllFilesNow();
      break;
    case LinkCommand::LineStatus:
      ReportLineStatus(channels_, channel, *log);
      break;
    case LinkCommand::ReportLevel:
      reportLevel = reportLevel == 0 ? 1 : 0;
      log->Printf("REPORT %s\n", reportLevel ? "ALL" : "MINIMUM");
      break;
    case LinkCommand::DumpSend:
      DumpBuffer(*log, "WBuff [0..BUFF_SIZEOF-1]", WBuff, BUFF_SIZEOF, 20);
      break;
    case LinkCommand::DumpReceive:
      DumpBuffer(*log, "RBuff [0..BUFF_SIZEOF-1]", RBuff, BUFF_SIZEOF, 20);
      break;
    case LinkCommand::Trace:
      // Forget what was shown, so the trace starts with the current state.
      tracedPos = -1;
      tracedState = -1;
      trace = !trace;
      return;
    case LinkCommand::Pause:
      if (state == LinkState::Pause) {
        state = pausedState;
        log->Printf("PAUSE OFF\n");
      } else {
        pausedState = state;
        state = LinkState::Pause;
        log->Printf("PAUSE ON\n");
      }
      break;
    case LinkCommand::None:
      return;
  }
  flushRequested_ = true;
}

void Link::TraceStep() {
  if (static_cast<std::int32_t>(state) != tracedState) {
    tracedState = static_cast<std::int32_t>(state);
    log->Printf("s: %s\n", LinkStateName(state));
    flushRequested_ = true;
  }
  if (pos != tracedPos) {
    tracedPos = pos;
    if (pos > 0) {
      const std::uint8_t* buffer = state < LinkState::Write ? RBuff : WBuff;
      std::uint8_t b = buffer[pos - 1];
      // No line end: successive bytes run on along one line.
      log->Printf("%5d:%02X %c", static_cast<int>(pos - 1), b, (b >= 0x20 && b <= 0x7E) ? b : ' ');
      flushRequested_ = true;
    }
  }
}

}  // namespace comdrive
