#include "frontend/keyboard.h"

namespace comdrive {

KeyCode Keyboard::PollKey() { return KeyWaiting() ? ReadKey() : kKeyNone; }

std::uint16_t Keyboard::KeyWaiting() { return console_.InputWaiting() ? 1 : 0; }

KeyCode Keyboard::ReadKey() {
  int first = console_.ReadInputByte(-1);
  if (first < 0) return kKeyNone;
  if (first != 27) return DecodeSingleByte(static_cast<std::uint8_t>(first));
  std::uint8_t seq[kMaxKeySequence] = {27};
  int n = 1;
  while (!KeySequenceComplete(seq, n)) {
    int next = console_.ReadInputByte(kEscapeWaitMs);
    if (next < 0) break;
    seq[n++] = static_cast<std::uint8_t>(next);
  }
  return DecodeKeySequence(seq, n);
}

}  // namespace comdrive
