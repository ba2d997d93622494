// The operator's keyboard, read without echo and without waiting.
#pragma once

#include <cstdint>

#include "frontend/key_decoder.h"
#include "platform/console.h"

namespace comdrive {

// How long the rest of an escape sequence may take to arrive before ESC
// counts as a key of its own. A terminal sends a key's whole sequence in one
// write, so the rest is there at once; the wait only delays a lone ESC.
constexpr int kEscapeWaitMs = 20;

class Keyboard {
 public:
  explicit Keyboard(Console& console) : console_(console) {}

  // A key code, or 0 when no key is waiting. Never blocks on an idle keyboard.
  KeyCode PollKey();
  std::uint16_t KeyWaiting();
  KeyCode ReadKey();
  // True when a byte read ahead already starts the next key.
  bool ByteHeld() const { return pending_ >= 0; }

 private:
  int NextByte(int timeoutMs);

  Console& console_;
  int pending_ = -1;  // a byte read ahead that starts the next key
};

}  // namespace comdrive
