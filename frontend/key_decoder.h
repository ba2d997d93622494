// Terminal key bytes to the server's key codes. Pure: no I/O.
//
// A key that types a character gives its code; keys that type nothing get
// internal codes 192..254 (F1 is 242 down to F10 at 233, ESC 250, Enter 249,
// Backspace 243, the arrows 251..254, Alt+A..Z 220..195, Alt+1..9 229..221,
// Alt+0 230). A key with no code of its own gives 192.
#pragma once

#include <cstdint>

namespace comdrive {

using KeyCode = std::int32_t;

constexpr KeyCode kKeyNone = 0;
constexpr KeyCode kKeyOther = 192;
constexpr KeyCode kKeyBackspace = 243;
constexpr KeyCode kKeyDelete = 244;
constexpr KeyCode kKeyEnd = 245;
constexpr KeyCode kKeyHome = 246;
constexpr KeyCode kKeyPageDown = 247;
constexpr KeyCode kKeyPageUp = 248;
constexpr KeyCode kKeyEnter = 249;
constexpr KeyCode kKeyEsc = 250;
constexpr KeyCode kKeyRight = 251;
constexpr KeyCode kKeyLeft = 252;
constexpr KeyCode kKeyDown = 253;
constexpr KeyCode kKeyUp = 254;
constexpr KeyCode kKeyF1 = 242;
constexpr KeyCode kKeyF2 = 241;
constexpr KeyCode kKeyF3 = 240;
constexpr KeyCode kKeyF4 = 239;
constexpr KeyCode kKeyF5 = 238;
constexpr KeyCode kKeyF6 = 237;
constexpr KeyCode kKeyF7 = 236;
constexpr KeyCode kKeyF8 = 235;
constexpr int kMaxKeySequence = 16;

// The code of a byte that is a key by itself (not the start of an escape
// sequence).
KeyCode DecodeSingleByte(std::uint8_t byte);

// True when bytes[0..n) beginning with ESC form a whole key: more bytes
// would belong to the next key.
bool KeySequenceComplete(const std::uint8_t* bytes, int n);

// The code of a key that arrived as ESC followed by n-1 more bytes
// (n == 1: ESC alone).
KeyCode DecodeKeySequence(const std::uint8_t* bytes, int n);

}  // namespace comdrive
