// The operator's keys, the trace and the flush rule.
#include <gtest/gtest.h>

#include <sstream>

#include "support/link_harness.h"

namespace comdrive {
namespace {

using testing::Bytes;
using testing::LinkHarness;
using testing::ParseReply;
using testing::Request;

using DiagnosticsTest = LinkHarness;

TEST_F(DiagnosticsTest, ReportLevelKey) {
  // The key toggles: the first press raises the level, the second lowers it again. Zero steps are
  // asked for, so the line and its flush come from the command itself.
  link.RunLink(LinkCommand::ReportLevel, 0);
  EXPECT_EQ(log.Take(), "REPORT ALL\n");
  EXPECT_EQ(log.flushes, 1);
  link.RunLink(LinkCommand::ReportLevel, 0);
  EXPECT_EQ(log.Take(), "REPORT MINIMUM\n");
}

TEST_F(DiagnosticsTest, NoCommandDoesNothingAndDoesNotFlush) {
  link.RunLink(LinkCommand::None, 0);
  link.RunLink(LinkCommand::None, 5);  // idle steps
  EXPECT_EQ(log.text, "");
  EXPECT_EQ(log.flushes, 0);
}

TEST_F(DiagnosticsTest, PauseAndResume) {
  // Enter Error with an oversized request, then pause and resume it.
  Bytes big = testing::Header(0, 0, 20000);
  // Only the eight header bytes are fed. The announced 20000 exceeds the 16384 bytes of the
  // receive buffer, so the length alone leads to Error, with no payload or checksum needed.
  dev.Feed(big);
  for (int i = 0; i < 2; ++i) link.RunLink(LinkCommand::None, 20);
  ASSERT_EQ(link.Look().state, LinkState::Error);
  link.RunLink(LinkCommand::Pause, 1);
  EXPECT_EQ(link.Look().state, LinkState::Pause);
  EXPECT_EQ(log.Take(), "PAUSE ON\n");
  // Resuming returns to the state that was paused, here Error, rather than starting afresh at
  // ReadHdr.
  link.RunLink(LinkCommand::Pause, 1);
  EXPECT_EQ(link.Look().state, LinkState::Error);
  EXPECT_EQ(log.Take(), "PAUSE OFF\n");
}

TEST_F(DiagnosticsTest, PauseHoldsAnExchangeUntilResumed) {
  dev.Feed(Request(CommandCode::PING, 0, {}));
  // Twenty steps would be enough for the whole request, yet all nine bytes (eight of header, one
  // checksum) must still be waiting in the device. The second Pause takes no steps; Run then
  // completes the exchange.
  link.RunLink(LinkCommand::Pause, 20);
  EXPECT_EQ(link.Look().pos, 0);
  EXPECT_EQ(dev.input.size(), 9u);
  link.RunLink(LinkCommand::Pause, 0);
  EXPECT_EQ(ParseReply(Run()).header.code, REPLY_ACK);
}

TEST_F(DiagnosticsTest, PauseAfterALongIdleEndsInAResync) {
  // A pause does not hold off the idle timeout: the single step after it resyncs, and the link
  // ends in ReadHdr with no PAUSE OFF line.
  clock.Advance(15000);
  link.RunLink(LinkCommand::Pause, 1);
  EXPECT_EQ(log.Take(), "PAUSE ON\nTIMEOUT RESYNC !\n");
  EXPECT_EQ(link.Look().state, LinkState::ReadHdr);
}

TEST_F(DiagnosticsTest, TraceShowsStatesAndBytes) {
  link.RunLink(LinkCommand::Trace, 1);
  EXPECT_EQ(log.Take(), "s: ReadHdr\n");
  dev.Feed({'A', 0x0D, 0, 0, 0, 0, 0, 0});
  link.RunLink(LinkCommand::None, 9);  // eight bytes, then the header is evaluated
  link.RunLink(LinkCommand::None, 1);  // the state line of the state that follows
  EXPECT_EQ(log.Take(),
            "    0:41 A    1:0D      2:00      3:00      4:00      5:00      6:00      7:00  s: Read\n");
  // The checksum is the sum of the header's bytes: 0x41 + 0x0D = 0x4E, the rest being zero.
  dev.Feed({0x4E});  // checksum of the header 'A' 0D 00...
  link.RunLink(LinkCommand::None, 2);
  std::string text = log.Take();
  EXPECT_NE(text.find("s: ReadCSumInterpret\n"), std::string::npos);
  EXPECT_NE(text.find("rcsum=4E\n"), std::string::npos);
  Run();
  text = log.Take();
  EXPECT_NE(text.find("wcsum="), std::string::npos);
  // F2 again switches it off.
  link.RunLink(LinkCommand::Trace, 0);
  dev.Feed(Request(CommandCode::PING, 0, {}));
  Run();
  EXPECT_EQ(log.Take(), "PING\n");
}

TEST_F(DiagnosticsTest, DumpShape) {
  // A WRIT's data fills RBuff (the slot is not open: the data is dropped).
  Bytes writ = testing::Header(11, 0, 16384);
  writ.resize(8 + 16384, 0);
  // Marks the last data byte, before the checksum is appended, so the end of the dump can be told
  // from the zeros around it.
  writ.back() = 0xEE;
  dev.Feed(testing::WithChecksum(writ));
  Run();
  // Discards what the exchange logged, so that the lines parsed below are the dump's alone.
  log.Take();
  int flushes = log.flushes;
  link.RunLink(LinkCommand::DumpReceive, 0);
  EXPECT_EQ(log.flushes, flushes + 1);
  std::istringstream in(log.Take());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "RBuff [0..BUFF_SIZEOF-1]");
  EXPECT_EQ(lines[2], "Index : 00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19");
  EXPECT_EQ(lines[3], "");
  std::vector<std::string> rows(lines.begin() + 4, lines.end());
  // At 20 bytes a row, 16384 bytes make 819 full rows and one of 4, which starts at 819 * 20 =
  // 16380.
  ASSERT_EQ(rows.size(), 820u);
  EXPECT_EQ(rows[0].substr(0, 7), "     0:");
  EXPECT_EQ(rows[1].substr(0, 7), "    20:");
  EXPECT_EQ(rows.back(), " 16380: 00 00 00 EE");

  link.RunLink(LinkCommand::DumpSend, 0);
  EXPECT_NE(log.Take().find("WBuff [0..BUFF_SIZEOF-1]"), std::string::npos);
}

TEST_F(DiagnosticsTest, LineStatusKey) {
  dev.lineErrors = kLineBreak;
  link.RunLink(LinkCommand::LineStatus, 0);
  // Compared exactly, so the padding after BREAK and the line of blanks belong to the expected
  // layout.
  EXPECT_EQ(log.Take(), "STATUS= 00000010 BREAK    \n        \n");
  EXPECT_EQ(log.flushes, 1);
}

TEST_F(DiagnosticsTest, InterpreterLinesAreFlushedInTheirStep) {
  dev.Feed(Request(CommandCode::PING, 0, {}));
  // 8 + 1 + 1 + 1 = 11 steps, and no Run afterwards, so a flush that came only in a later step
  // would not be counted.
  link.RunLink(LinkCommand::None, 11);  // eight bytes, the header, the end of the payload, the checksum
  EXPECT_EQ(log.text, "PING\n");
  EXPECT_GE(log.flushes, 1);
}

}  // namespace
}  // namespace comdrive
