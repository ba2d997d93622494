#include "protocol/log_text.h"

namespace comdrive {

Shown::Shown(const char* raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  // Room for one escaped byte and the terminator is checked before each.
  for (const char* p = raw; *p != '\0' && n + 5 <= sizeof text_; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      text_[n++] = '\\';
      text_[n++] = 'x';
      text_[n++] = kHex[c >> 4];
      text_[n++] = kHex[c & 15];
    } else {
      text_[n++] = static_cast<char>(c);
    }
  }
  text_[n] = '\0';
}

}  // namespace comdrive
