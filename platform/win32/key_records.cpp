/*
 * Turns one key press into terminal bytes, trying the named keys first, then F1 to F12, then the
 * character typed. A named key therefore gives its fixed bytes whatever character or Alt state
 * comes with it.
 */
#include "platform/win32/key_records.h"

#include <cstring>

namespace comdrive {

namespace {

// Windows virtual-key codes.
constexpr std::uint16_t kVkBack = 0x08;
constexpr std::uint16_t kVkReturn = 0x0D;
constexpr std::uint16_t kVkEscape = 0x1B;
constexpr std::uint16_t kVkPrior = 0x21;
constexpr std::uint16_t kVkNext = 0x22;
constexpr std::uint16_t kVkEnd = 0x23;
constexpr std::uint16_t kVkHome = 0x24;
constexpr std::uint16_t kVkLeft = 0x25;
constexpr std::uint16_t kVkUp = 0x26;
constexpr std::uint16_t kVkRight = 0x27;
constexpr std::uint16_t kVkDown = 0x28;
constexpr std::uint16_t kVkDelete = 0x2E;
constexpr std::uint16_t kVkF1 = 0x70;

// Copies the text without its closing zero; the longest sequence used here is 5 bytes, within the
// caller's 8.
int Put(std::uint8_t* out, const char* text) {
  std::size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return static_cast<int>(n);
}

}  // namespace

int KeyRecordBytes(const KeyRecord& key, std::uint8_t* out) {
  if (!key.down) return 0;
  switch (key.virtualKey) {
    case kVkEscape: out[0] = 0x1B; return 1;
    case kVkReturn: out[0] = '\r'; return 1;
    case kVkBack: out[0] = 0x7F; return 1;
    case kVkUp: return Put(out, "\033[A");
    case kVkDown: return Put(out, "\033[B");
    case kVkRight: return Put(out, "\033[C");
    case kVkLeft: return Put(out, "\033[D");
    case kVkHome: return Put(out, "\033[H");
    case kVkEnd: return Put(out, "\033[F");
    case kVkPrior: return Put(out, "\033[5~");
    case kVkNext: return Put(out, "\033[6~");
    case kVkDelete: return Put(out, "\033[3~");
    default: break;
  }
  // The twelve codes run from 0x70 to 0x7B, so F5 (0x74) takes entry 4, ESC [ 1 5 ~. A table is
  // needed because the sequence numbers skip 16 and 22.
  if (key.virtualKey >= kVkF1 && key.virtualKey < kVkF1 + 12) {
    static const char* const kFunction[12] = {"\033OP",   "\033OQ",   "\033OR",   "\033OS",
                                              "\033[15~", "\033[17~", "\033[18~", "\033[19~",
                                              "\033[20~", "\033[21~", "\033[23~", "\033[24~"};
    return Put(out, kFunction[key.virtualKey - kVkF1]);
  }
  if (key.character == 0) return 0;
  // Alt goes out as a leading ESC: Alt with x gives 0x1B 0x78, count 2.
  if (key.alt) {
    out[0] = 0x1B;
    out[1] = key.character;
    return 2;
  }
  out[0] = key.character;
  return 1;
}

}  // namespace comdrive
