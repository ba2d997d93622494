// The POSIX serial device on a pseudo-terminal pair: the test holds the
// master side, the device under test the slave.
#include "platform/posix/posix_serial_devices.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/posix/testing/pty_pair.h"
#include "serial/channel_table.h"

namespace comdrive {
namespace {

using testing::PtyPair;

LineSettings Settings(std::int32_t rate, int bits, int parity, int stop, bool cts, bool rts) {
  LineSettings s;
  s.baudRate = rate;
  s.dataBits = bits;
  s.parity = parity;
  s.stopBits = stop;
  s.ctsFlow = cts;
  s.rtsHandshake = rts;
  return s;
}

TEST(PosixSerialDevices, SettingsReachTheDevice) {
  struct Case {
    LineSettings s;
  } cases[] = {
      {Settings(115200, 8, 1, 1, true, true)}, {Settings(9600, 7, 2, 2, false, false)},
      {Settings(56000, 8, 1, 1, true, false)}, {Settings(110, 5, 0, 1, false, true)},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PosixSerialDevices dev;
    std::int32_t h = dev.Open(pty.SlavePath().c_str());
    ASSERT_NE(h, kInvalidHandle);
    ASSERT_TRUE(dev.ApplySettings(h, c.s)) << c.s.baudRate;
    auto v = pty.Settings();
    EXPECT_EQ(v.rate, c.s.baudRate);
    // The pseudo-terminal driver keeps 8 data bits and no parity bit
    // whatever is asked; the odd/even choice and input checking still show.
    EXPECT_EQ(v.dataBits, 8);
    EXPECT_EQ(v.oddParity, c.s.parity == 1);
    EXPECT_EQ(v.inputCheck, c.s.parity != 0);
    EXPECT_EQ(v.twoStopBits, c.s.stopBits == 2);
    EXPECT_EQ(v.hardwareFlow, c.s.ctsFlow || c.s.rtsHandshake);
    EXPECT_FALSE(v.hangUpOnClose);
    EXPECT_FALSE(v.canonical);
    EXPECT_FALSE(v.echo);
    dev.Close(h);
  }
}

TEST(PosixSerialDevices, ReopeningAndConfiguringAgainSucceeds) {
  // A resynchronisation closes the port and opens and configures it again
  // with the same settings; the second configuration must not be refused.
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  for (int round = 0; round < 3; ++round) {
    std::int32_t h = dev.Open(pty.SlavePath().c_str());
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_TRUE(dev.ApplySettings(h, Settings(115200, 8, 1, 1, true, true))) << round;
    EXPECT_TRUE(dev.ApplySettings(h, Settings(115200, 8, 1, 1, true, true))) << round;
    dev.Close(h);
  }
}

TEST(PosixSerialDevices, BytesMoveOneAtATimeBothWays) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(dev.ApplySettings(h, Settings(115200, 8, 0, 1, false, false)));
  ASSERT_TRUE(dev.ApplyTimeouts(h, ChannelTable::PortTimeouts()));
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::uint8_t b : all) ASSERT_EQ(dev.WriteByte(h, b), 1);
  EXPECT_EQ(pty.ReadExactly(all.size(), 2000), all);

  ASSERT_TRUE(pty.WriteAll(all));
  std::vector<std::uint8_t> got;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::uint8_t b = 0;
    if (dev.ReadByte(h, &b) != 1) break;
    got.push_back(b);
  }
  EXPECT_EQ(got, all);
  dev.Close(h);
}

TEST(PosixSerialDevices, ReadWithNothingWaitingGivesUpAfterItsTimeout) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(pty.SlavePath().c_str());
  ASSERT_TRUE(dev.ApplyTimeouts(h, ChannelTable::PortTimeouts()));
  std::uint8_t b = 0x77;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dev.ReadByte(h, &b), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(b, 0x77);
  EXPECT_GE(ms, 70);
  EXPECT_LT(ms, 2000);
  dev.Close(h);
}

TEST(PosixSerialDevices, HungUpLineStillWaitsOutTheTimeout) {
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->Ok());
  std::string path = pty->SlavePath();
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(path.c_str());
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(dev.ApplyTimeouts(h, ChannelTable::PortTimeouts()));
  pty.reset();  // the master side goes away
  std::uint8_t b = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dev.ReadByte(h, &b), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 70);
  dev.Close(h);
}

TEST(PosixSerialDevices, SecondOpenOfAHeldDeviceFails) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices first;
  PosixSerialDevices second;
  std::int32_t h = first.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(second.Open(pty.SlavePath().c_str()), kInvalidHandle);
  first.Close(h);
  std::int32_t again = second.Open(pty.SlavePath().c_str());
  EXPECT_NE(again, kInvalidHandle);
  second.Close(again);
}

TEST(PosixSerialDevices, MissingDeviceAndNames) {
  PosixSerialDevices dev;
  EXPECT_EQ(dev.Open("/dev/comdrive-no-such-device"), kInvalidHandle);
  char path[64];
  PosixSerialDevices::DevicePath("COM1", path, sizeof path);
  EXPECT_STREQ(path, "/dev/ttyS0");
  PosixSerialDevices::DevicePath("COM9", path, sizeof path);
  EXPECT_STREQ(path, "/dev/ttyS8");
  PosixSerialDevices::DevicePath("LPT2", path, sizeof path);
  EXPECT_STREQ(path, "/dev/lp1");
  PosixSerialDevices::DevicePath("/dev/pts/3", path, sizeof path);
  EXPECT_STREQ(path, "/dev/pts/3");
}

TEST(PosixSerialDevices, ChannelOpenOnAPseudoTerminalInPortMode) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  ChannelTable table(dev);
  table.InitChannelTable();
  table.SetStreamMode(2, 0, pty.SlavePath().c_str());
  table.ConfigureChannel(2, 1, 1, 3, 0, 1, ChannelTable::BaudIndexFor(57600));
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  EXPECT_EQ(pty.Settings().rate, 56000);
  EXPECT_EQ(table.WriteChannelByte(2, 'Z'), 1);
  EXPECT_EQ(pty.ReadExactly(1, 1000), std::vector<std::uint8_t>{'Z'});
  // A pseudo-terminal has no error counters: the word is 0.
  EXPECT_EQ(dev.TakeErrorWord(table.Record(2).handle), 0u);
  table.CloseAllChannels();
}

}  // namespace
}  // namespace comdrive
