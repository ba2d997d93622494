/*
 * Escapes control bytes into a caller's buffer, or into a string sized so that nothing is cut.
 */
#include "wire/escaped_text.h"

namespace comdrive {

std::size_t EscapeControls(const char* raw, std::size_t length, char* out, std::size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  // Without room for even the terminator, `out` is left untouched.
  if (size == 0) return 0;
  std::size_t n = 0;
  // Room for one escaped byte and the terminator is checked before each.
  for (std::size_t i = 0; i < length && n + 5 <= size; ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7F) {
      out[n++] = '\\';
      out[n++] = 'x';
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 15];
    } else {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = '\0';
  return n;
}

std::string EscapedText(const std::string& raw) {
  // The worst case is four characters for every byte, plus the terminator; the resize then trims
  // to what was written.
  std::string out(raw.size() * 4 + 1, '\0');
  out.resize(EscapeControls(raw.data(), raw.size(), out.data(), out.size()));
  return out;
}

}  // namespace comdrive
