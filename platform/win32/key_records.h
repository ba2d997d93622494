// Console key events as the bytes a terminal sends for the same keys, so
// that one decoder serves every console: F1 is ESC O P, F5 ESC [ 1 5 ~, an
// arrow ESC [ A..D, Alt and a key ESC and the key, ESC itself 0x1B.
//
// Pure, with the Windows virtual-key numbers written out, so that it is
// tested on every system.
#pragma once

#include <cstdint>

namespace comdrive {

struct KeyRecord {
  bool down = false;
  std::uint16_t virtualKey = 0;
  std::uint8_t character = 0;  // the character the key types, 0 for none
  bool alt = false;            // Alt held (without AltGr's Ctrl)
};

// Writes the bytes of one key event to out (room for 8) and returns their
// count; 0 for events that type nothing (key releases, Shift alone...).
int KeyRecordBytes(const KeyRecord& key, std::uint8_t* out);

}  // namespace comdrive
