// Console key events of Windows reach the server as the same key codes that
// a terminal's bytes give.
#include "platform/win32/key_records.h"

#include <gtest/gtest.h>

#include "frontend/keyboard.h"
#include "support/fakes.h"

namespace comdrive {
namespace {

using testing::FakeConsole;

// Each row runs the whole path: KeyRecordBytes turns the record into bytes, the fake console hands
// them over and Keyboard decodes them. The bytes themselves are not compared, so the two sides may
// change their encoding together as long as the final code stays.
TEST(KeyRecords, VirtualKeysGiveTheServersKeyCodes) {
  struct Case {
    const char* what;
    // Field order is key down, virtual key, character, Alt held: {true, 'A', 'a', true} must give
    // 220, the same record without Alt 'a'.
    KeyRecord key;
    KeyCode code;
  } cases[] = {
      {"ESC", {true, 0x1B, 0x1B, false}, 250},
      {"F1", {true, 0x70, 0, false}, 242},
      {"F2", {true, 0x71, 0, false}, 241},
      {"F4", {true, 0x73, 0, false}, 239},
      {"F5", {true, 0x74, 0, false}, 238},
      {"F6", {true, 0x75, 0, false}, 237},
      {"F7", {true, 0x76, 0, false}, 236},
      {"F10", {true, 0x79, 0, false}, 233},
      {"Enter", {true, 0x0D, '\r', false}, 249},
      {"Backspace", {true, 0x08, 0x08, false}, 243},
      {"Up", {true, 0x26, 0, false}, 254},
      {"Down", {true, 0x28, 0, false}, 253},
      {"Right", {true, 0x27, 0, false}, 251},
      {"Left", {true, 0x25, 0, false}, 252},
      {"Home", {true, 0x24, 0, false}, 246},
      {"End", {true, 0x23, 0, false}, 245},
      {"Page Up", {true, 0x21, 0, false}, 248},
      {"Page Down", {true, 0x22, 0, false}, 247},
      {"Delete", {true, 0x2E, 0, false}, 244},
      {"a", {true, 'A', 'a', false}, 'a'},
      {"Alt+A", {true, 'A', 'a', true}, 220},
      {"Alt+1", {true, '1', '1', true}, 229},
      {"F11 has no code of its own", {true, 0x7A, 0, false}, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t bytes[8];
    int n = KeyRecordBytes(c.key, bytes);
    // A new console and keyboard for each row, so a half-read sequence cannot spill into the next.
    FakeConsole console;
    console.bytes.assign(bytes, bytes + n);
    Keyboard keyboard(console);
    EXPECT_EQ(keyboard.PollKey(), c.code);
    EXPECT_EQ(keyboard.PollKey(), 0);  // one key, nothing left over
  }
}

// The first record differs from the ESC row above only in its key-down field, so the release alone
// must bring the byte count to 0.
TEST(KeyRecords, ReleasesAndModifiersAloneTypeNothing) {
  std::uint8_t bytes[8];
  EXPECT_EQ(KeyRecordBytes({false, 0x1B, 0x1B, false}, bytes), 0);
  EXPECT_EQ(KeyRecordBytes({true, 0x10, 0, false}, bytes), 0);  // Shift
  EXPECT_EQ(KeyRecordBytes({true, 0x11, 0, false}, bytes), 0);  // Ctrl
}

}  // namespace
}  // namespace comdrive
