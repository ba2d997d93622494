/*
 * Maps decoded key codes to link commands in one switch. F4 and kKeyNone fall to the default, so a
 * poll that found no key gives None.
 */
#include "frontend/operator_keys.h"

namespace comdrive {

LinkCommand CommandOfKey(KeyCode key) {
  switch (key) {
    case kKeyF1: return LinkCommand::Pause;
    case kKeyF2: return LinkCommand::Trace;
    case kKeyF3: return LinkCommand::DumpReceive;
    case kKeyF5: return LinkCommand::DumpSend;
    case kKeyF6: return LinkCommand::ReportLevel;
    case kKeyF7: return LinkCommand::LineStatus;
    case kKeyF8: return LinkCommand::CloseAllFiles;
    default: return LinkCommand::None;
  }
}

}  // namespace comdrive
