// Text that came from the other end, made safe for a terminal: the server's
// log shows a client's names so, and the client shows a server's names so.
#pragma once

#include <cstddef>
#include <string>

namespace comdrive {

// `raw` into `out` (`size` bytes, terminated) with every control byte
// (below 0x20, and 0x7F) as "\xNN" and everything else as it is; stops at
// the first byte that would not fit whole. Returns the bytes written.
std::size_t EscapeControls(const char* raw, std::size_t length, char* out, std::size_t size);

// The same into a string of its own, NUL bytes included.
std::string EscapedText(const std::string& raw);

}  // namespace comdrive
