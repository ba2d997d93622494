#include "serial/line_status.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace comdrive {
namespace {

using testing::FakeSerialDevices;
using testing::FakeClock;
using testing::MemoryLog;

// Line errors as two lines of flag names, each name in a column of nine,
// behind the status word in hex.
TEST(LineStatus, WordsAsTheirFlagNames) {
  struct Case {
    std::uint32_t errors;
    const char* text;
  } cases[] = {
      {0, "STATUS= 00000000 \n        \n"},
      {kLineFraming | kLineOverrun, "STATUS= 0000000A FRAME    \n        OVERRUN  \n"},
      {0x7FF,
       "STATUS= 00009F1F BREAK    DNS      FRAME    IOE      MODE     \n"
       "        OOP      OVERRUN  PTO      RXOVER   RXPARITY TXFULL   \n"},
  };
  for (const Case& c : cases) {
    MemoryLog log;
    PrintLineStatus(c.errors, log);
    EXPECT_EQ(log.text, c.text) << c.errors;
  }
}

TEST(LineStatus, ReportReadsAndClearsTheChannelState) {
  FakeSerialDevices dev;
  FakeClock clock;
  ChannelTable table(dev, clock);
  table.InitChannelTable();
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  dev.lineErrors = kLineParity;
  MemoryLog log;
  EXPECT_EQ(ReportLineStatus(table, 2, log), 1);
  EXPECT_EQ(log.Take(), "STATUS= 00000004 \n        RXPARITY \n");
  // A second report shows what happened since the first: nothing.
  ReportLineStatus(table, 2, log);
  EXPECT_EQ(log.Take(), "STATUS= 00000000 \n        \n");
  // A closed or non-COM channel still prints, with word 0.
  table.CloseChannel(2);
  EXPECT_EQ(ReportLineStatus(table, 0, log), 0);
  EXPECT_EQ(log.Take(), "STATUS= 00000000 \n        \n");
}

}  // namespace
}  // namespace comdrive
