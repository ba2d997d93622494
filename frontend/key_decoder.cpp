#include "frontend/key_decoder.h"

namespace comdrive {

namespace {

KeyCode FunctionKey(int number) { return kKeyF1 - (number - 1); }  // F1..F10

KeyCode AltKey(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return 220 - (c - 'a');
  if (c >= 'A' && c <= 'Z') return 220 - (c - 'A');
  if (c >= '1' && c <= '9') return 229 - (c - '1');
  if (c == '0') return 230;
  return kKeyOther;
}

// The final letter of ESC O x, or of ESC [ x without a modifier.
KeyCode LetterKey(std::uint8_t c) {
  switch (c) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return kKeyOther;
  }
}

// ESC [ n ~ as VT220 and xterm send it.
KeyCode TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kKeyHome;
    case 3: return kKeyDelete;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPageUp;
    case 6: return kKeyPageDown;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    default: return kKeyOther;  // Insert, F11, F12 and the unknown
  }
}

}  // namespace

KeyCode DecodeSingleByte(std::uint8_t byte) {
  switch (byte) {
    case 0: return kKeyOther;
    case 8: case 127: return kKeyBackspace;
    case 13: return kKeyEnter;
    case 27: return kKeyEsc;
    default: return byte;
  }
}

bool KeySequenceComplete(const std::uint8_t* s, int n) {
  if (n >= kMaxKeySequence) return true;
  if (n <= 1) return false;
  if (s[1] == 'O') return n >= 3;
  if (s[1] != '[') return true;  // Alt and a key
  if (n == 2) return false;
  if (s[2] == '[') return n >= 4;  // the Linux console's F1..F5
  return s[n - 1] >= 0x40 && s[n - 1] <= 0x7E;
}

KeyCode DecodeKeySequence(const std::uint8_t* s, int n) {
  if (n <= 1) return kKeyEsc;
  if (n == 2) return AltKey(s[1]);
  if (s[1] == 'O') return n == 3 ? LetterKey(s[2]) : kKeyOther;
  if (s[1] != '[') return kKeyOther;
  if (s[2] == '[') return (n == 4 && s[3] >= 'A' && s[3] <= 'E') ? FunctionKey(s[3] - 'A' + 1) : kKeyOther;
  // Parameters: digits separated by ';', then one final byte.
  int params[2] = {0, 0};
  int count = 1;
  for (int i = 2; i < n - 1; ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      if (params[count - 1] < 1000) params[count - 1] = params[count - 1] * 10 + (s[i] - '0');
    } else if (s[i] == ';' && count < 2) {
      ++count;
    } else {
      return kKeyOther;
    }
  }
  // A key held with Shift, Ctrl or Alt has no code of its own.
  if (count == 2 && params[1] != 1) return kKeyOther;
  std::uint8_t final = s[n - 1];
  if (final == '~') return TildeKey(params[0]);
  return LetterKey(final);
}

}  // namespace comdrive
