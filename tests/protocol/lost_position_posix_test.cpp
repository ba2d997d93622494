// A SEEK the file's stream refuses, made on a slot whose descriptor is
// swapped for a pipe's end under it (only a POSIX system lets a test do so).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/link_harness.h"

namespace comdrive {
namespace {

using testing::Bytes;
using testing::Header;
using testing::LinkHarness;
using testing::Packed;
using testing::Reply;
using testing::Request;
using testing::WithChecksum;

class LostPositionTest : public LinkHarness {
 protected:
  LostPositionTest() { Select(0); }
};

// A SEEK that is not done is refused, and so is every READ and WRIT of the
// slot until a SEEK is done: nothing moves at a position the client did
// not ask for.
TEST_F(LostPositionTest, ARefusedSeekStopsTheSlotUntilTheNextGoodOne) {
  served.tmp.Write("C/S.BIN", "0123456789");
  ASSERT_EQ(Exchange(Request(CommandCode::OPEN, 0, Packed("S       BIN"))).header.index, 0);
  EXPECT_EQ(Seek(3, 5).header.code, REPLY_NAK);  // no file in slot 3
  ASSERT_TRUE(files.InUse(0));
  link.SetReportLevel(1);
  std::uint8_t code = 0;
  EXPECT_EQ(Read(0, 2, &code), "01");
  // A stream that cannot seek: its descriptor made a pipe's end under it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GE(::dup2(fds[0], ::fileno(files.Slot(0).stream)), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  log.Take();
  EXPECT_EQ(Seek(0, 100000).header.code, REPLY_NAK);
  EXPECT_NE(log.Take().find("SEEK error: C:\\S.BIN: "), std::string::npos);
  EXPECT_EQ(Read(0, 2, &code), "");
  EXPECT_EQ(code, REPLY_NAK);
  EXPECT_EQ(Write(0, "zz"), REPLY_NAK);
  EXPECT_NE(log.Take().find("WRIT error: slot 0 has no position since a SEEK failed"), std::string::npos);
}

}  // namespace
}  // namespace comdrive
