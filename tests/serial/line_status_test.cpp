#include "serial/line_status.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace comdrive {
namespace {

using testing::FakeSerialDevices;
using testing::FakeClock;
using testing::MemoryLog;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

TEST(LineStatus, WordZero) {
  MemoryLog log;
  PrintLineStatus(0, log);
  auto lines = Lines(log.text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "STATUS= 00000000 ");
  EXPECT_EQ(lines[0].size(), 17u);
  EXPECT_EQ(lines[1], "        ");
}

TEST(LineStatus, AllElevenFlags) {
  MemoryLog log;
  PrintLineStatus(0x9F1F, log);
  auto lines = Lines(log.text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "STATUS= 00009F1F BREAK    DNS      FRAME    IOE      MODE     ");
  EXPECT_EQ(lines[0].size(), 62u);
  EXPECT_EQ(lines[1], "        OOP      OVERRUN  PTO      RXOVER   RXPARITY TXFULL   ");
  EXPECT_EQ(lines[1].size(), 62u);
}

TEST(LineStatus, FramingAndOverrun) {
  MemoryLog log;
  PrintLineStatus(kErrFrame | kErrOverrun, log);
  EXPECT_EQ(log.text, "STATUS= 0000000A FRAME    \n        OVERRUN  \n");
}

TEST(LineStatus, ReportReadsAndClearsTheChannelState) {
  FakeSerialDevices dev;
  FakeClock clock;
  ChannelTable table(dev, clock);
  table.InitChannelTable();
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  dev.errorWord = kErrParity;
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
