// The operator's diagnostic keys (-keys) and the link commands they give.
#pragma once

#include "frontend/key_decoder.h"
#include "protocol/link.h"

namespace comdrive {

// F1 pause, F2 trace, F3 and F5 the buffer dumps, F6 report level, F7 line
// status, F8 close every file; any other key gives none.
LinkCommand CommandOfKey(KeyCode key);

}  // namespace comdrive
