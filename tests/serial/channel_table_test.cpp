/*
 * Runs the channel table against a scripted serial device, from opening a channel through
 * configuration and byte transfer to closing it. The table keeps a record per channel, and the
 * fake device records which calls reached it, so a test can compare the two sides. Written bytes
 * gather in the table until a flush, a read or a wait hands them to the device; arrived bytes are
 * fetched in a run and given out singly. Static lookups of baud rates and channel names, and the
 * recognition of TCP and pipe line names, are checked from tables of cases.
 */
#include "serial/channel_table.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace comdrive {
namespace {

using testing::FakeSerialDevices;

class ChannelTableTest : public ::testing::Test {
 protected:
  // The body runs after the members below are built, so the table is initialised before a test's
  // first open; the lifecycle test relies on this when a second call returns 0.
  ChannelTableTest() { table.InitChannelTable(); }
  FakeSerialDevices dev;
  testing::FakeClock clock;
  // Declared after the device and the clock because members are built in declaration order and the
  // table is given both.
  ChannelTable table{dev, clock};
};

TEST_F(ChannelTableTest, PortModeOpenAppliesTheStoredSettingsAndTimeouts) {
  ASSERT_TRUE(table.ConfigureChannel(2, ChannelSettings{}));
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  EXPECT_EQ(dev.opened.back(), "COM1");
  EXPECT_EQ(dev.settings.baudRate, 115200);
  EXPECT_EQ(dev.settings.dataBits, 8);
  EXPECT_EQ(dev.settings.parity, 1);
  EXPECT_EQ(dev.settings.stopBits, 1);
  EXPECT_TRUE(dev.settings.ctsFlow);
  EXPECT_TRUE(dev.settings.rtsHandshake);
  EXPECT_EQ(dev.timeouts.byteGapMs, 25);
  EXPECT_EQ(dev.timeouts.readByteMs, 76);
  EXPECT_EQ(dev.timeouts.writeByteMs, 76);
  const ChannelRecord& r = table.Record(2);
  EXPECT_EQ(r.readFlag, 1);
  EXPECT_EQ(r.writeFlag, 1);
  EXPECT_EQ(r.binaryFlag, 1);
  EXPECT_EQ(r.openFlag, 1);
}

// Record codes are not the line values themselves: size index 0 means 5 data bits and stop code 1
// means 2 stop bits. Parity code 7 falls back to 0.
TEST_F(ChannelTableTest, SettingsTranslation) {
  ChannelRecord r;
  r.dataSizeIndex = 0;
  r.parityCode = 2;
  r.stopBitsCode = 1;
  r.baudIndex = 10;
  LineSettings s = ChannelTable::PortSettings(r);
  EXPECT_EQ(s.dataBits, 5);
  EXPECT_EQ(s.parity, 2);
  EXPECT_EQ(s.stopBits, 2);
  EXPECT_EQ(s.baudRate, 57600);  // the entry named 56000 runs at what a PC's UART makes of it
  EXPECT_FALSE(s.ctsFlow);
  r.parityCode = 7;
  r.stopBitsCode = 0;
  EXPECT_EQ(ChannelTable::PortSettings(r).parity, 0);
  EXPECT_EQ(ChannelTable::PortSettings(r).stopBits, 1);
}

TEST_F(ChannelTableTest, FailedConfigurationClosesTheDeviceAgain) {
  // The first pass rejects the settings, the second the time-outs. The fake refuses an open while
  // a handle is live, so the second pass gets as far as the time-outs only if the first closed its
  // handle.
  for (int which = 0; which < 2; ++which) {
    dev.rejectSettings = which == 0;
    dev.rejectTimeouts = which == 1;
    int calls = dev.timeoutCalls;
    EXPECT_EQ(table.OpenChannel(3, "rwb"), 0);
    // Both steps run even when the first fails.
    EXPECT_EQ(dev.timeoutCalls, calls + 1);
    EXPECT_EQ(table.Record(3).handle, kInvalidHandle);
    EXPECT_EQ(table.Record(3).openFlag, 0);
    EXPECT_EQ(dev.openHandle, kInvalidHandle);
  }
}

TEST_F(ChannelTableTest, RefusedOpens) {
  dev.failOpen = true;
  EXPECT_EQ(table.OpenChannel(2, "rwb"), 0);
  EXPECT_EQ(table.Record(2).handle, kInvalidHandle);
  dev.failOpen = false;

  EXPECT_EQ(table.OpenChannel(3, "b"), 0);  // neither read nor write
  EXPECT_EQ(table.OpenChannel(0, "rwb"), 0);  // LPT1 in port mode
  EXPECT_EQ(table.OpenChannel(-1, "rwb"), 0);
  EXPECT_EQ(table.OpenChannel(11, "rwb"), 0);
  // The fake notes a name before it decides to fail, so a count of one shows that the four calls
  // above were turned down by the table itself.
  EXPECT_TRUE(dev.opened.size() == 1);  // only the first reached the device

  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  std::int32_t handle = table.Record(2).handle;
  // The fake would refuse a second open too; the handle check shows that the refusal does not
  // overwrite the live record.
  EXPECT_EQ(table.OpenChannel(2, "rwb"), 0);  // already open: unchanged
  EXPECT_EQ(table.Record(2).handle, handle);
  EXPECT_EQ(table.Record(2).openFlag, 1);
}

TEST_F(ChannelTableTest, StreamModeOpensByNameWithoutConfiguration) {
  table.SetStreamMode(2, 1, "/dev/pts/77");
  EXPECT_TRUE(table.ConfigureChannel(2, ChannelSettings{}));
  EXPECT_EQ(table.Record(2).baudIndex, 0);  // nothing stored in stream mode
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  EXPECT_EQ(dev.opened.back(), "/dev/pts/77");
  EXPECT_EQ(dev.settingsCalls, 0);
  EXPECT_EQ(dev.timeoutCalls, 0);
  EXPECT_STREQ(ChannelTable::ChannelName(2), "COM1");
}

TEST_F(ChannelTableTest, ParallelChannelOpensForWritingOnlyInStreamMode) {
  // With no name given, the channel opens under its own, LPT1. The "r" of the mode is dropped, so
  // the byte fed below is not read and b keeps its 7.
  table.SetStreamMode(0, 1, nullptr);
  ASSERT_EQ(table.OpenChannel(0, "rwb"), 1);
  EXPECT_EQ(dev.opened.back(), "LPT1");
  EXPECT_EQ(table.Record(0).readFlag, 0);
  EXPECT_EQ(table.Record(0).writeFlag, 1);
  std::uint8_t b = 7;
  dev.Feed({0x41});
  EXPECT_EQ(table.ReadChannelByte(0, &b), 0);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(table.WriteChannelByte(0, 0x1FF), 1);
  EXPECT_EQ(table.FlushChannel(0), 1);
  EXPECT_EQ(dev.output.back(), 0xFF);  // the low 8 bits
}

TEST_F(ChannelTableTest, ByteTransfer) {
  std::uint8_t b = 0x55;
  EXPECT_EQ(table.ReadChannelByte(2, &b), 0);  // not open
  EXPECT_EQ(table.WriteChannelByte(2, 1), 0);
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  EXPECT_EQ(table.ReadChannelByte(2, &b), 0);  // nothing waiting
  EXPECT_EQ(b, 0x55);
  // What has arrived is read in one run and handed out a byte at a time.
  dev.Feed({0xA5, 0xB6, 0xC7});
  int readsBefore = dev.reads;
  std::vector<std::uint8_t> got;
  while (table.ReadChannelByte(2, &b)) got.push_back(b);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0xA5, 0xB6, 0xC7}));
  // Three bytes arrive in one device read and the fourth call finds nothing: 2 reads, where a read
  // per byte would make 4.
  EXPECT_EQ(dev.reads - readsBefore, 2);  // the run, then the empty look
}

TEST_F(ChannelTableTest, GatheredOutputGoesOutBeforeTheNextWaitForInput) {
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(table.WriteChannelByte(2, 0x30 + i), 1);
  EXPECT_TRUE(dev.output.empty());  // gathered, not yet handed over
  std::uint8_t b = 0;
  EXPECT_EQ(table.ReadChannelByte(2, &b), 0);
  EXPECT_EQ(dev.output, (std::vector<std::uint8_t>{0x30, 0x31, 0x32}));
  EXPECT_EQ(dev.writes, 1);
  // The idle wait of the server does the same.
  table.WriteChannelByte(2, 0x33);
  table.WaitChannel(2, 0);
  EXPECT_EQ(dev.output.back(), 0x33);
}

TEST_F(ChannelTableTest, AHeldLineKeepsGatheredOutputWithoutLossOrDuplicates) {
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  dev.refuseWrites = true;
  std::vector<std::uint8_t> sent;
  for (int i = 0; i < kRunSize + 10; ++i) {
    // Multiplying by 7 gives 256 different values before repeating (i = 37 gives 259, stored as
    // 3), so a lost, doubled or swapped byte shows in the final comparison.
    std::uint8_t v = static_cast<std::uint8_t>(i * 7);
    if (!table.WriteChannelByte(2, v)) break;
    sent.push_back(v);
  }
  // The gathered run is bounded; the byte after it is refused, as a byte
  // the line does not take within the time-out is.
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kRunSize));
  EXPECT_EQ(table.FlushChannel(2), 0);
  EXPECT_TRUE(dev.output.empty());
  dev.refuseWrites = false;
  // The run is still full here, so accepting this byte means the gathered ones went to the device
  // first, and in order.
  EXPECT_EQ(table.WriteChannelByte(2, 0xEE), 1);
  sent.push_back(0xEE);
  EXPECT_EQ(table.FlushChannel(2), 1);
  EXPECT_EQ(dev.output, sent);
}

TEST_F(ChannelTableTest, AKeyOrStopEndsAWaitAndIsReported) {
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  dev.attention = true;
  std::uint8_t b = 0;
  EXPECT_EQ(table.ReadChannelByte(2, &b), 0);
  EXPECT_TRUE(table.TakeAttention());
  // Taking the attention clears it in the table; the fake's own flag stays set, so the byte below
  // is read with a key still waiting.
  EXPECT_FALSE(table.TakeAttention());
  // Bytes already there are still handed out.
  dev.Feed({0x42});
  EXPECT_EQ(table.ReadChannelByte(2, &b), 1);
  EXPECT_EQ(b, 0x42);
}

TEST_F(ChannelTableTest, CloseAndTableLifecycle) {
  EXPECT_EQ(table.CloseChannel(2), 0);
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  EXPECT_EQ(table.CloseChannel(2), 1);
  EXPECT_EQ(table.CloseChannel(2), 0);
  EXPECT_EQ(table.Record(2).handle, kInvalidHandle);
  // Returns 0 because the fixture has already initialised the table; after CloseAllChannels the
  // same call returns 1 again.
  EXPECT_EQ(table.InitChannelTable(), 0);
  ASSERT_EQ(table.OpenChannel(4, "rwb"), 1);
  EXPECT_EQ(table.CloseAllChannels(), 1);
  EXPECT_EQ(dev.openHandle, kInvalidHandle);
  EXPECT_EQ(table.CloseAllChannels(), 0);
  EXPECT_EQ(table.InitChannelTable(), 1);
}

// A rate gets the first entry not below it: 9600 gives 7, 9601 gives 8. Rates under the lowest
// give 0 and those over the highest stay at 11. The exception is 57600, which gives 10, the entry
// named 56000 that really runs at 57600, while 56001 moves up to 11.
TEST(ChannelTableStatic, BaudIndexFor) {
  struct Case {
    std::int32_t rate;
    std::int32_t index;
  } cases[] = {{9600, 7},   {9601, 8},   {100, 0},  {0, 0},      {-5, 0},      {1000, 4},
               {56000, 10}, {56001, 11}, {57600, 10}, {115200, 11}, {230400, 11}, {110, 0}, {111, 1}};
  for (const Case& c : cases) EXPECT_EQ(ChannelTable::BaudIndexFor(c.rate), c.index) << c.rate;
  EXPECT_STREQ(ChannelTable::BaudName(10), "56000");
  EXPECT_STREQ(ChannelTable::BaudName(11), "115200");
}

TEST(ChannelTableStatic, ChannelName) {
  struct Case {
    ChannelIndex channel;
    const char* name;
  } cases[] = {{2, "COM1"}, {10, "COM9"}, {0, "???"}, {1, "???"}, {11, "???"}, {-1, "???"}};
  for (const Case& c : cases) EXPECT_STREQ(ChannelTable::ChannelName(c.channel), c.name) << c.channel;
}

}  // namespace
}  // namespace comdrive

namespace comdrive {
namespace {

// The prefix alone makes a name a TCP line, so "tcp:2323" counts as one even though its form is
// faulty; the fault is told separately. The pipe prefix matches in either case, and "\\.\" without
// "pipe" is not enough.
TEST(LineNames, TcpLinesAndPipesAreKnownByTheirNames) {
  struct Case {
    const char* name;
    bool tcp;
    bool pipe;
    const char* problem;  // what TcpLineNameProblem says, in part; nullptr: none
  } cases[] = {
      {"tcp:localhost:2323", true, false, nullptr},
      {"tcp-listen:2323", true, false, nullptr},
      {"tcp-listen:0.0.0.0:2323", true, false, nullptr},
      {"tcp:2323", true, false, "tcp:HOST:PORT"},
      {"tcp:host:70000", true, false, "1 to 65535"},
      {"tcp-listen:port", true, false, "1 to 65535"},
      {"\\\\.\\pipe\\dosvm", false, true, nullptr},
      {"\\\\.\\PIPE\\dosvm", false, true, nullptr},
      {"\\\\.\\COM12", false, false, nullptr},
      {"/dev/ttyS0", false, false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTcpLineName(c.name), c.tcp) << c.name;
    EXPECT_EQ(IsPipeLineName(c.name), c.pipe) << c.name;
    const char* problem = TcpLineNameProblem(c.name);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, nullptr) << c.name << ": " << problem;
    } else {
      // Must stop the test on nullptr, since the next line builds a std::string from the pointer.
      ASSERT_NE(problem, nullptr) << c.name;
      EXPECT_NE(std::string(problem).find(c.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace comdrive
