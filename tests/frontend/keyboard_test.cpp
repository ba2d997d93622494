#include "frontend/keyboard.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "support/fakes.h"

namespace comdrive {
namespace {

using testing::FakeConsole;

TEST(Keyboard, KeysFromTerminalBytes) {
  struct Case {
    std::vector<int> bytes;
    std::vector<KeyCode> keys;
  } cases[] = {
      {{}, {0}},
      {{'a', 13}, {'a', 249, 0}},
      {{27}, {250, 0}},                            // ESC alone, after the wait runs out
      {{27, '[', '1', '8', '~', 'x'}, {236, 'x'}}, // F7, then a letter
      {{27, 'O', 'P'}, {242}},                     // F1
      {{27, 27}, {250, 250, 0}},                   // ESC twice
      {{27, '[', '2', '4', '~'}, {192}},           // F12
      {{127}, {243}},
  };
  for (const Case& c : cases) {
    FakeConsole console;
    console.bytes.assign(c.bytes.begin(), c.bytes.end());
    Keyboard keyboard(console);
    std::vector<KeyCode> got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(keyboard.PollKey());
    EXPECT_EQ(got, c.keys);
  }
}

TEST(Keyboard, OnlyTheRestOfAnEscapeSequenceIsWaitedFor) {
  FakeConsole console;
  Keyboard keyboard(console);
  EXPECT_EQ(keyboard.PollKey(), 0);
  EXPECT_TRUE(console.waits.empty());  // nothing waiting: no read at all
  console.bytes = {27};
  EXPECT_EQ(keyboard.PollKey(), 250);
  ASSERT_EQ(console.waits.size(), 2u);
  EXPECT_EQ(console.waits[1], kEscapeWaitMs);
  // A console of whole key events: ESC alone is ESC at once, and a longer
  // key's bytes are all there.
  console.whole = true;
  console.waits.clear();
  console.bytes = {27};
  EXPECT_EQ(keyboard.PollKey(), 250);
  EXPECT_EQ(console.waits, (std::vector<int>{-1, 0}));
  console.bytes = {27, 'O', 'P'};
  EXPECT_EQ(keyboard.PollKey(), 242);
}

}  // namespace
}  // namespace comdrive
