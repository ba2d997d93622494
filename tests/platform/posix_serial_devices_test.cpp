// The POSIX serial device on a pseudo-terminal pair: the test holds the
// master side, the device under test the slave.
#include "platform/posix/posix_serial_devices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_services.h"
#include "posix_testing/pty_pair.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/uucp_lock.h"
#include "support/temp_dir.h"
#include "serial/channel_table.h"

namespace comdrive {
namespace {

using testing::PtyPair;

// Drives PosixSerialDevices from the slave end of a pseudo-terminal and checks the effect from the
// master end, either as line settings read back or as bytes moved. Most tests open a handle, apply
// settings, act on the handle and close it, since closing is what restores the port and frees it
// for others. Two tests go through a ChannelTable instead, to show how the layer above sees
// time-outs and written bytes. The lock tests use a temporary directory, and the latency tests put
// a fake between the device and the kernel's controls.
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

// Each case gets a new pair and a new device object, so no setting left by one case can make the
// next one pass.
TEST(PosixSerialDevices, SettingsReachTheDevice) {
  struct Case {
    LineSettings s;
  } cases[] = {
      {Settings(115200, 8, 1, 1, true, true)}, {Settings(9600, 7, 2, 2, false, false)},
      {Settings(110, 5, 0, 1, false, true)},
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
    // Parity 1 is odd, 2 is even and 0 is none. The 9600 case with parity 2 therefore expects
    // input checking on but the odd flag off, and the 110 case with parity 0 expects both off.
    EXPECT_EQ(v.oddParity, c.s.parity == 1);
    EXPECT_EQ(v.inputCheck, c.s.parity != 0);
    EXPECT_EQ(v.twoStopBits, c.s.stopBits == 2);
    // The terminal has one hardware flow switch for both directions, so either request turns it
    // on. The 110 case asks only for rtsHandshake and still expects it set.
    EXPECT_EQ(v.hardwareFlow, c.s.ctsFlow || c.s.rtsHandshake);
    EXPECT_FALSE(v.hangUpOnClose);
    EXPECT_FALSE(v.canonical);
    EXPECT_FALSE(v.echo);
    dev.Close(h);
  }
}

// A rate outside termios' list: set where the system sets any rate, else
// refused with the reason.
TEST(PosixSerialDevices, ARateOutsideTheStandardListIsSetOrRefusedSaidWhy) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  // The expected result depends on the system, so the test asks at run time. On the refusing
  // branch, a standard rate must still be accepted on the same handle afterwards.
  if (sys::AnyRate()) {
    ASSERT_TRUE(dev.ApplySettings(h, Settings(56000, 8, 1, 1, true, false))) << dev.FailureText();
    EXPECT_EQ(pty.Settings().rate, 56000);
  } else {
    EXPECT_FALSE(dev.ApplySettings(h, Settings(56000, 8, 1, 1, true, false)));
    EXPECT_NE(std::string(dev.FailureText()).find("only the standard rates"), std::string::npos) << dev.FailureText();
    ASSERT_TRUE(dev.ApplySettings(h, Settings(57600, 8, 1, 1, true, false))) << dev.FailureText();
    EXPECT_EQ(pty.Settings().rate, 57600);
  }
  dev.Close(h);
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
    // Applying the same settings twice on one open handle must succeed too, not only after a
    // reopen.
    EXPECT_TRUE(dev.ApplySettings(h, Settings(115200, 8, 1, 1, true, true))) << round;
    dev.Close(h);
  }
}

TEST(PosixSerialDevices, BytesMoveInRunsBothWays) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(dev.ApplySettings(h, Settings(115200, 8, 0, 1, false, false)));
  ASSERT_TRUE(dev.ApplyTimeouts(h, ChannelTable::PortTimeouts()));
  std::vector<std::uint8_t> all;
  // All 256 byte values are sent, so the control characters among them show that the line is raw:
  // a terminal in its usual mode would translate or swallow some.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(dev.WriteSome(h, all.data(), static_cast<int>(all.size())), 256);
  EXPECT_EQ(pty.ReadExactly(all.size(), 2000), all);

  std::uint8_t buf[512];
  EXPECT_EQ(dev.ReadSome(h, buf, sizeof buf), 0);  // nothing there: no wait
  ASSERT_TRUE(pty.WriteAll(all));
  std::vector<std::uint8_t> got;
  // One read may return only part of what was sent, so runs are gathered until all 256 bytes are
  // in. A time-out or an empty read ends the loop, and the comparison below then fails instead of
  // the test hanging.
  while (got.size() < all.size()) {
    if ((dev.Wait(h, kWaitLineIn, 2000) & kWaitLineIn) == 0) break;
    int n = dev.ReadSome(h, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, all);
  dev.Close(h);
}

// A read with nothing coming gives up after the link's time-out, on a quiet
// line and on one whose far end hung up (told as such); the link above
// must not spin on a dead line, so each read still waits.
TEST(PosixSerialDevices, AReadWithNothingComingWaitsOutItsTimeout) {
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "hung up" : "quiet");
    // Held by pointer so that the master side can be destroyed in the middle of the test, while
    // the slave is still open.
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(pty->Ok());
    std::string path = pty->SlavePath();
    PosixSerialDevices dev;
    auto clock = MakeClock();
    ChannelTable table(dev, *clock);
    table.InitChannelTable();
    table.SetStreamMode(2, 0, path.c_str());
    table.ConfigureChannel(2, ChannelSettings{false, false, 3, 0, 0, 11});
    ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
    if (hangUp) {
      std::int32_t h = table.Record(2).handle;
      pty.reset();  // the master side goes away
      // The device tells a dead line apart from a quiet one: Wait raises kWaitLineDown and
      // ReadSome returns -1, where a quiet line gives 0. The channel reads below must nevertheless
      // behave alike in both cases.
      EXPECT_NE(dev.Wait(h, kWaitLineIn, 1000) & kWaitLineDown, 0u);
      std::uint8_t buf[8];
      EXPECT_EQ(dev.ReadSome(h, buf, sizeof buf), -1);
    }
    // Reading twice shows that the wait is repeated for each call and not spent once on the first.
    for (int i = 0; i < 2; ++i) {
      // A marker value: a read that times out returns 0 and must leave the caller's byte as it
      // was.
      std::uint8_t b = 0x77;
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(table.ReadChannelByte(2, &b), 0);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(b, 0x77);
      // The lower bound catches a read that returns at once, the upper one a read that hangs.
      EXPECT_GE(ms, 70);
      EXPECT_LT(ms, 2000);
    }
    table.CloseAllChannels();
  }
}

TEST(PosixSerialDevices, SettingsFoundAtOpenAreRestoredAtClose) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto before = pty.Settings();
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(dev.ApplySettings(h, Settings(2400, 8, 1, 2, true, true)));
  // Makes sure the rate really changed; otherwise the comparisons after Close would hold even if
  // nothing were restored.
  ASSERT_NE(pty.Settings().rate, before.rate);
  dev.Close(h);
  auto after = pty.Settings();
  EXPECT_EQ(after.rate, before.rate);
  EXPECT_EQ(after.hardwareFlow, before.hardwareFlow);
  EXPECT_EQ(after.twoStopBits, before.twoStopBits);
  EXPECT_EQ(after.canonical, before.canonical);
  EXPECT_EQ(after.echo, before.echo);
}

TEST(PosixSerialDevices, DiscardingDropsWhatIsQueued) {
  // A resync reopens the port to start clean: the rest of a garbled frame
  // that is still queued must not be read as new headers.
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  PosixSerialDevices dev;
  std::int32_t h = dev.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  ASSERT_TRUE(dev.ApplySettings(h, Settings(115200, 8, 0, 1, false, false)));
  ASSERT_TRUE(pty.WriteAll({1, 2, 3, 4}));
  // Waits until the bytes have reached the slave side, so that there is something queued when the
  // port is closed and reopened.
  ASSERT_NE(dev.Wait(h, kWaitLineIn, 2000) & kWaitLineIn, 0u);
  dev.Close(h);
  h = dev.Open(pty.SlavePath().c_str());
  ASSERT_NE(h, kInvalidHandle);
  dev.DiscardInput(h);
  std::uint8_t buf[8];
  EXPECT_EQ(dev.Wait(h, kWaitLineIn, 100), 0u);
  EXPECT_EQ(dev.ReadSome(h, buf, sizeof buf), 0);
  // A byte sent after the discard must still arrive, and alone: a count of 1 with value 9 shows
  // none of the old four bytes is left in front of it.
  ASSERT_TRUE(pty.WriteAll({9}));
  ASSERT_NE(dev.Wait(h, kWaitLineIn, 2000) & kWaitLineIn, 0u);
  EXPECT_EQ(dev.ReadSome(h, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 9);
  dev.Close(h);
}

// A device belongs to one opener from Open to Close, even between two objects in the same process.
// The refused object can open it once the first has closed it.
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

TEST(UucpLock, NamesTakingStaleAndLiveLocks) {
  testing::TempDir tmp;
  std::string dir = tmp.Path().string();
  char name[64];
  UucpLockName("/dev/ttyUSB0", name, sizeof name);
  EXPECT_STREQ(name, "ttyUSB0");
  // Below /dev, the remaining slashes become underscores, so devices in different subfolders get
  // different lock names. A path outside /dev keeps only its last part.
  UucpLockName("/dev/serial/by-id/usb-X", name, sizeof name);
  EXPECT_STREQ(name, "serial_by-id_usb-X");
  UucpLockName("/tmp/try/server-end", name, sizeof name);
  EXPECT_STREQ(name, "server-end");

  char lock[512];
  ASSERT_EQ(TakeUucpLock(dir.c_str(), "/dev/ttyS3", lock, sizeof lock), 0);
  EXPECT_EQ(std::string(lock), dir + "/LCK..ttyS3");
  // The process id is right-aligned in ten characters and followed by a newline. An id of 4321
  // gives six spaces, the four digits and the newline, 11 bytes in all.
  EXPECT_EQ(testing::TempDir::Read(lock), std::string(10 - std::to_string(getpid()).size(), ' ') +
                                              std::to_string(getpid()) + "\n");
  ReleaseUucpLock(lock);
  EXPECT_FALSE(std::filesystem::exists(dir + "/LCK..ttyS3"));

  struct Case {
    // TakeUucpLock returns 0 when the lock is ours and otherwise the process id of the live owner,
    // as the second and third cases show.
    std::string owner;  // what the lock file holds
    long result;        // 0: taken by us
  } cases[] = {
      {"     999999\n", 0},                                   // no such process: stale, replaced
      {"         1\n", 1},                                     // init runs: held
      {std::to_string(getppid()) + "\n", static_cast<long>(getppid())},  // a live process
  };
  for (const Case& c : cases) {
    tmp.Write("LCK..ttyS4", c.owner);
    EXPECT_EQ(TakeUucpLock(dir.c_str(), "/dev/ttyS4", lock, sizeof lock), c.result) << c.owner;
    if (c.result == 0) {
      EXPECT_EQ(std::stol(testing::TempDir::Read(tmp.Path() / "LCK..ttyS4")), getpid());
      ReleaseUucpLock(lock);
    } else {
      EXPECT_EQ(testing::TempDir::Read(tmp.Path() / "LCK..ttyS4"), c.owner);  // left alone
    }
  }
  // A directory we cannot write keeps no lock and refuses nothing.
  EXPECT_EQ(TakeUucpLock((dir + "/missing").c_str(), "/dev/ttyS4", lock, sizeof lock), 0);
  // An empty lock path tells the caller that no file was made, although the result is 0 as for a
  // lock taken.
  EXPECT_STREQ(lock, "");
}

TEST(PosixSerialDevices, MissingDeviceAndNames) {
  PosixSerialDevices dev;
  EXPECT_EQ(dev.Open("/dev/comdrive-no-such-device"), kInvalidHandle);
  char path[64];
  PosixSerialDevices::DevicePath("COM1", path, sizeof path);
  // COM and LPT names count from 1 and the device files from 0, so COM9 becomes ttyS8 and LPT2
  // becomes lp1. A name that is already a path is passed through unchanged.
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
  auto clock = MakeClock();
  ChannelTable table(dev, *clock);
  table.InitChannelTable();
  table.SetStreamMode(2, 0, pty.SlavePath().c_str());
  // The channel settings take an index, not a rate, so BaudIndexFor translates 57600. Reading
  // 57600 back from the terminal checks that translation and the table's own reverse step
  // together.
  table.ConfigureChannel(2, ChannelSettings{true, true, 3, 0, 1, ChannelTable::BaudIndexFor(57600)});
  ASSERT_EQ(table.OpenChannel(2, "rwb"), 1);
  EXPECT_EQ(pty.Settings().rate, 57600);
  EXPECT_EQ(table.WriteChannelByte(2, 'Z'), 1);
  // Flushed before the master side reads, so the check holds whether or not the table keeps
  // written bytes back.
  EXPECT_EQ(table.FlushChannel(2), 1);
  EXPECT_EQ(pty.ReadExactly(1, 1000), std::vector<std::uint8_t>{'Z'});
  // A pseudo-terminal has no error counters: the word is 0.
  EXPECT_EQ(dev.TakeLineErrors(table.Record(2).handle), 0u);
  table.CloseAllChannels();
}

}  // namespace
}  // namespace comdrive

namespace comdrive {
namespace {

// The kernel's latency controls as a USB adapter's driver offers them, or
// refuses them.
struct Offer {
  int lowLatency = 0;  // -1: no such mode
  int lowLatencyRefusal = 0;
  int timer = 16;      // -1: no timer
  int timerRefusal = 0;
};

// The inherited Offer fields are both the starting state and the live one, so the test can read
// what the device has set. A refused change returns its error number and leaves the value alone; 0
// means success.
struct FakeTuning : PortTuning, Offer {
  explicit FakeTuning(const Offer& offer) : Offer(offer) {}
  int LowLatency(int) override { return lowLatency; }
  int SetLowLatency(int, bool on) override {
    if (lowLatencyRefusal != 0) return lowLatencyRefusal;
    lowLatency = on ? 1 : 0;
    return 0;
  }
  int LatencyTimer(int) override { return timer; }
  int SetLatencyTimer(int, int ms) override {
    if (timerRefusal != 0) return timerRefusal;
    timer = ms;
    return 0;
  }
};

TEST(PosixSerialDevices, APortIsAskedForLowLatencyAndLeftAsFound) {
  struct Case {
    const char* what;
    Offer start;
    // Opening asks for the low-latency mode and a timer of 1 ms. -1 stays -1 because a control
    // that isn't there can't be set.
    int lowLatencyOpen, timerOpen;  // while the port is open
    // A note is due only when something was offered and nothing was granted. With the mode refused
    // but the timer set there is none, nor where neither control exists.
    bool told;                      // the open leaves a note for the operator
  } cases[] = {
      {"both offered", {0, 0, 16, 0}, 1, 1, false},
      {"already low", {1, 0, 1, 0}, 1, 1, false},
      {"mode only (a 16550)", {0, 0, -1, 0}, 1, -1, false},
      {"timer only", {-1, 0, 16, 0}, -1, 1, false},
      {"neither (a pseudo-terminal)", {-1, 0, -1, 0}, -1, -1, false},
      {"timer not writable", {-1, 0, 16, EACCES}, -1, 16, true},
      {"mode refused, timer set", {0, EPERM, 16, 0}, 0, 1, false},
      {"both refused", {0, EPERM, 16, EACCES}, 0, 16, true},
      {"mode refused, no timer", {0, EPERM, -1, 0}, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    FakeTuning tuning(c.start);
    PosixSerialDevices dev;
    // Must come before Open, which is where the latency is asked for. The fake is declared ahead
    // of the device and so outlives it.
    dev.UseTuning(&tuning);
    std::int32_t h = dev.Open(pty.SlavePath().c_str());
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(tuning.lowLatency, c.lowLatencyOpen);
    EXPECT_EQ(tuning.timer, c.timerOpen);
    std::string note = dev.OpenNote();
    EXPECT_EQ(!note.empty(), c.told) << note;
    if (c.told) {
      EXPECT_NE(note.find(pty.SlavePath()), std::string::npos) << note;
      EXPECT_NE(note.find("setserial"), std::string::npos) << note;
    }
    dev.Close(h);
    // Close puts back the values found, not fixed defaults: a port that was already at mode 1 and
    // timer 1 must stay so.
    EXPECT_EQ(tuning.lowLatency, c.start.lowLatency);
    EXPECT_EQ(tuning.timer, c.start.timer);
  }
}

}  // namespace
}  // namespace comdrive
