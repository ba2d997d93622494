/*
 * Reads console bytes and groups them into keys with the key decoder. A byte read too far waits in
 * pending_ and starts the next key, so both KeyWaiting and NextByte look there before the console.
 */
#include "frontend/keyboard.h"

namespace comdrive {

KeyCode Keyboard::PollKey() { return KeyWaiting() ? ReadKey() : kKeyNone; }

std::uint16_t Keyboard::KeyWaiting() { return pending_ >= 0 || console_.InputWaiting() ? 1 : 0; }

int Keyboard::NextByte(int timeoutMs) {
  if (pending_ < 0) return console_.ReadInputByte(timeoutMs);
  int b = pending_;
  pending_ = -1;
  return b;
}

KeyCode Keyboard::ReadKey() {
  int first = NextByte(-1);
  if (first < 0) return kKeyNone;
  if (first != 27) return DecodeSingleByte(static_cast<std::uint8_t>(first));
  std::uint8_t seq[kMaxKeySequence] = {27};
  int n = 1;
  while (!KeySequenceComplete(seq, n)) {
    int next = console_.ReadInputByte(console_.KeysComeWhole() ? 0 : kEscapeWaitMs);
    if (next < 0) break;
    if (n == 1 && next == 27) {
      // ESC pressed twice: each is a key of its own.
      pending_ = next;
      break;
    }
    // Stays inside seq, because KeySequenceComplete ends the loop at kMaxKeySequence bytes.
    seq[n++] = static_cast<std::uint8_t>(next);
  }
  return DecodeKeySequence(seq, n);
}

}  // namespace comdrive
