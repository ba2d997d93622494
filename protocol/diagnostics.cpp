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
      ReportLineStatus(channels_, channel, *session_.log);
      break;
    case LinkCommand::ReportLevel:
      session_.reportLevel = session_.reportLevel == 0 ? 1 : 0;
      session_.log->Printf("REPORT %s\n", session_.reportLevel ? "ALL" : "MINIMUM");
      break;
    case LinkCommand::DumpSend:
      DumpBuffer(*session_.log, "WBuff [0..BUFF_SIZEOF-1]", WBuff, BUFF_SIZEOF, 20);
      break;
    case LinkCommand::DumpReceive:
      DumpBuffer(*session_.log, "RBuff [0..BUFF_SIZEOF-1]", RBuff, BUFF_SIZEOF, 20);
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
        session_.log->Printf("PAUSE OFF\n");
      } else {
        pausedState = state;
        state = LinkState::Pause;
        session_.log->Printf("PAUSE ON\n");
      }
      break;
    case LinkCommand::None:
      return;
  }
  flushRequested_ = true;
}

// F8: every open file closed, as a resync closes them, for slots a client
// that went away left taken. The request under way, if any, goes on; one
// whose file was closed is refused.
void Link::CloseAllFilesNow() {
  int closed = files_.CloseAllFiles();
  session_.followed.slot = -1;
  session_.slotsTakenTold = false;
  session_.log->Printf("CLOSE ALL FILES (%d)\n", closed);
  session_.log->Flush();  // asked for from outside a round of the link, too
}

void Link::TraceStep() {
  if (static_cast<std::int32_t>(state) != tracedState) {
    tracedState = static_cast<std::int32_t>(state);
    session_.log->Printf("s: %s\n", LinkStateName(state));
    flushRequested_ = true;
  }
  if (pos != tracedPos) {
    tracedPos = pos;
    if (pos > 0) {
      const std::uint8_t* buffer = state < LinkState::Write ? RBuff : WBuff;
      std::uint8_t b = buffer[pos - 1];
      // No line end: successive bytes run on along one line.
      session_.log->Printf("%5d:%02X %c", static_cast<int>(pos - 1), b, (b >= 0x20 && b <= 0x7E) ? b : ' ');
      flushRequested_ = true;
    }
  }
}

}  // namespace comdrive
