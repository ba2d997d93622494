/*
 * Escapes text once, into the buffer each Shown owns.
 */
#include "protocol/log_text.h"

#include <cstring>

#include "wire/escaped_text.h"

namespace comdrive {

// strlen needs raw to be non-null and NUL-terminated.
Shown::Shown(const char* raw) { EscapeControls(raw, std::strlen(raw), text_, sizeof text_); }

}  // namespace comdrive
