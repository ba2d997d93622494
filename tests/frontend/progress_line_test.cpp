/*
 * Checks when the transfer status line is drawn, redrawn and erased, and how its text is worked
 * out. A fake clock moves only when a test advances it, so each delay is exact, and a recording
 * console keeps the order of draws and erasures. The tests call Update as a transfer would, with
 * the open state, path, bytes done, total and a number that changes with each newly opened file.
 */
#include "frontend/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace comdrive {
namespace {

using testing::FakeClock;
using testing::MemoryLog;

// What reached the terminal, in order: "show:<text>" and "clear".
class StatusConsole : public Console {
 public:
  void EnterKeyMode() override {}
  void RestoreKeyMode() override {}
  bool InputWaiting() override { return false; }
  int ReadInputByte(int) override { return -1; }
  void ClearScreen() override {}
  // Returning false stands for output that is no terminal; the refused text is not recorded.
  bool ShowStatus(const char* text) override {
    if (!terminal) return false;
    events.push_back(std::string("show:") + text);
    return true;
  }
  // Recorded even without a terminal, so that an erasure with nothing on screen shows up as a
  // failure.
  void ClearStatus() override { events.push_back("clear"); }
  bool terminal = true;
  std::vector<std::string> events;
};

TEST(ProgressLine, ShownAfterASecondRedrawnSparinglyAndErased) {
  StatusConsole console;
  FakeClock clock;
  ProgressLine progress(console, clock);
  const char* path = "C:\\BIG.DAT";
  for (int ms = 0; ms <= 2000; ms += 50) {
    progress.Update(true, path, ms * 50, 500000, 1);
    clock.Advance(50);
  }
  // From 1000 ms on, every 250 ms: 1000, 1250, ..., 2000.
  ASSERT_EQ(console.events.size(), 5u);
  // rfind with position 0 tests the prefix only, leaving the rate and time left unchecked. At 1000
  // ms the count is 1000 * 50 = 50000, or 10%.
  EXPECT_EQ(console.events[0].rfind("show:C:\\BIG.DAT  50000 of 500000 bytes (10%)", 0), 0u) << console.events[0];
  progress.Update(false, "", 0, 0, 0);
  EXPECT_EQ(console.events.back(), "clear");
  // A file open for less than a second is never shown.
  console.events.clear();
  progress.Update(true, path, 0, 100, 2);
  clock.Advance(900);
  progress.Update(true, path, 100, 100, 2);
  // Closing must not send a "clear" either, as nothing was drawn for this file.
  progress.Update(false, "", 0, 0, 0);
  EXPECT_TRUE(console.events.empty());
}

TEST(ProgressLine, ErasedBeforeALogLineAndNeverWithoutATerminal) {
  StatusConsole console;
  FakeClock clock;
  ProgressLine progress(console, clock);
  MemoryLog file;
  progress.FlushFirst(&file);
  LogBesideProgress log(file, progress);
  progress.Update(true, "C:\\A", 0, 1000, 1);
  clock.Advance(1500);
  progress.Update(true, "C:\\A", 500, 1000, 1);
  ASSERT_EQ(console.events.size(), 1u);
  log.Printf("READ %d %d\n", 1, 2);
  EXPECT_EQ(console.events.back(), "clear");
  EXPECT_EQ(file.text, "READ 1 2\n");  // the log's own text is untouched
  console.events.clear();
  console.terminal = false;
  // A full second makes a redraw due, so the silence below comes from the refused draw and not
  // from the 250 ms spacing.
  clock.Advance(1000);
  progress.Update(true, "C:\\A", 900, 1000, 1);
  progress.Update(false, "", 0, 0, 0);
  log.Printf("CLOS\n");
  EXPECT_TRUE(console.events.empty());
}

TEST(ProgressLine, RateAndTimeLeft) {
  char text[200];
  // 20944 bytes in 2000 ms is 10472 bytes/s, and the remaining 83776 bytes at that rate take 8 s.
  ProgressLine::Format(text, sizeof text, "C:\\GAME.DAT", 20944, 104720, 2000);
  EXPECT_STREQ(text, "C:\\GAME.DAT  20944 of 104720 bytes (20%)  10472 bytes/s  0:08 left");
  // With no time elapsed and no bytes done there is no rate to divide by, so the time left is
  // dashes.
  ProgressLine::Format(text, sizeof text, "", 0, 5, 0);
  EXPECT_STREQ(text, "(no file)  0 of 5 bytes (0%)  0 bytes/s  --:-- left");
  // A file being written has no size to count toward; past 2 GiB counts on.
  ProgressLine::Format(text, sizeof text, "C:\\OUT.DAT", 3000000000LL, -1, 1000);
  EXPECT_STREQ(text, "C:\\OUT.DAT  3000000000 bytes  3000000000 bytes/s");
}

TEST(ProgressLine, ANewFileIsTimedFromItsOpen) {
  StatusConsole console;
  FakeClock clock;
  ProgressLine progress(console, clock);
  progress.Update(true, "C:\\A", 0, 1000, 1);
  clock.Advance(900);
  // Another file with the same figures is another file: its second starts now.
  progress.Update(true, "C:\\B", 0, 1000, 2);
  clock.Advance(900);
  // 1800 ms after the first open but only 900 ms after the second, so nothing may show yet; the
  // next 200 ms bring it to 1100.
  progress.Update(true, "C:\\B", 10, 1000, 2);
  EXPECT_TRUE(console.events.empty());
  clock.Advance(200);
  progress.Update(true, "C:\\B", 20, 1000, 2);
  ASSERT_EQ(console.events.size(), 1u);
  EXPECT_EQ(console.events[0].rfind("show:C:\\B  20 of 1000", 0), 0u) << console.events[0];
}

}  // namespace
}  // namespace comdrive
