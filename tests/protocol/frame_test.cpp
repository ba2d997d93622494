/*
 * Pins the wire format with literal bytes: the one-byte checksum, the eight-byte header in both
 * directions and the command names. Because the expected values are written out, encoding and
 * decoding cannot pass merely by agreeing with each other.
 */
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace comdrive {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Frame, WorkedChecksums) {
  struct Case {
    const char* what;
    Bytes frame;
    std::uint8_t checksum;
  } cases[] = {
      {"PING request", {0x00, 0x12, 0x00, 0x34, 0, 0, 0, 0}, 0x46},
      {"PING reply", {0x0F, 0x12, 0x00, 0x34, 0, 0, 0, 0}, 0x55},
      {"all-zero PING", {0, 0, 0, 0, 0, 0, 0, 0}, 0x00},
      {"all-zero PING reply", {0x0F, 0, 0, 0, 0, 0, 0, 0}, 0x0F},
      {"OPEN FOO.TXT",
       {0x07, 0, 0, 0, 0x0B, 0, 0, 0, 'F', 'O', 'O', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'},
       0x96},
      {"OPEN reply, 999 bytes in slot 0", {0x0F, 0, 0, 0, 0x04, 0, 0, 0, 0xE7, 0x03, 0, 0}, 0xFD},
      {"READ 100 from slot 0", {0x0A, 0, 0, 0, 0x64, 0, 0, 0}, 0x6E},
  };
  // The checksum keeps the low eight bits of the sum: the bytes of OPEN FOO.TXT add up to 0x296,
  // which leaves 0x96.
  for (const Case& c : cases) EXPECT_EQ(Checksum(c.frame.data(), c.frame.size()), c.checksum) << c.what;
}

TEST(Frame, HeaderIsLittleEndianBothWays) {
  FrameHeader h;
  h.code = 10;
  h.byte1 = 0xAB;
  h.index = 3;
  h.byte3 = 0xCD;
  // A negative length shows that the sign survives the round trip: -2 travels as FE FF FF FF.
  h.length = -2;
  std::uint8_t b[8];
  h.Encode(b);
  EXPECT_EQ(Bytes(b, b + 8), (Bytes{10, 0xAB, 3, 0xCD, 0xFE, 0xFF, 0xFF, 0xFF}));
  FrameHeader back = FrameHeader::Decode(b);
  EXPECT_EQ(back.length, -2);
  EXPECT_EQ(back.index, 3);

  // Four different bytes, since the three equal ones of -2 would hide a mix-up among them.
  const std::uint8_t big[8] = {0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(FrameHeader::Decode(big).length, 0x12345678);
}

TEST(Frame, Mnemonics) {
  EXPECT_STREQ(Mnemonic(0), "PING");
  EXPECT_STREQ(Mnemonic(11), "WRIT");
  EXPECT_STREQ(Mnemonic(17), "MDIR");
  EXPECT_STREQ(Mnemonic(22), "SDIR");
  // Codes in the gap, and those just past each range, give null, so a caller must check before
  // printing the name.
  EXPECT_EQ(Mnemonic(15), nullptr);
  EXPECT_EQ(Mnemonic(16), nullptr);
  EXPECT_EQ(Mnemonic(23), nullptr);
  EXPECT_STREQ(Mnemonic(0x41), "REPL");
  EXPECT_STREQ(Mnemonic(0x45), "RMDR");
  EXPECT_STREQ(Mnemonic(0x46), "INFO");
  EXPECT_STREQ(Mnemonic(0x47), "MOVE");
  EXPECT_STREQ(Mnemonic(0x48), "WRTC");
  EXPECT_STREQ(Mnemonic(0x49), "LSTH");
  EXPECT_STREQ(Mnemonic(0x4A), "LONG");
  EXPECT_EQ(Mnemonic(0x4B), nullptr);
}

}  // namespace
}  // namespace comdrive
