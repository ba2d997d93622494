// The Windows serial layer on two ports joined back to back (under wine:
// COM1 and COM2 mapped onto a pseudo-terminal pair that a relay joins), and
// on a named pipe of the test's own, as an emulator offers one.
#include "platform/win32/win32_serial_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_services.h"
#include "platform/win32/comm_settings.h"
#include "serial/channel_table.h"

namespace comdrive {
namespace {

LineSettings StartUpSettings() {
  LineSettings s;
  s.baudRate = 115200;
  s.dataBits = 8;
  s.parity = 1;
  s.stopBits = 1;
  s.ctsFlow = true;
  s.rtsHandshake = true;
  return s;
}

LineTimeouts StartUpTimeouts() { return LineTimeouts{25, 76, 76}; }

class Win32Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    a = devices.Open("COM1");
    ASSERT_NE(a, kInvalidHandle) << devices.FailureText();
    b = devices.Open("COM2");
    ASSERT_NE(b, kInvalidHandle) << devices.FailureText();
    for (std::int32_t h : {a, b}) {
      ASSERT_TRUE(devices.ApplySettings(h, StartUpSettings())) << devices.FailureText();
      ASSERT_TRUE(devices.ApplyTimeouts(h, StartUpTimeouts())) << devices.FailureText();
    }
  }
  // Everything that arrives at `h` within about a second, in the runs it came in.
  std::vector<std::uint8_t> Drain(std::int32_t h, std::size_t want, int* runs = nullptr) {
    std::vector<std::uint8_t> got;
    for (int round = 0; round < 40 && got.size() < want; ++round) {
      if ((devices.Wait(h, kWaitLineIn, 100) & kWaitLineIn) == 0) continue;
      std::uint8_t buf[4096];
      int n = devices.ReadSome(h, buf, sizeof buf);
      if (n > 0) {
        got.insert(got.end(), buf, buf + n);
        if (runs != nullptr) ++*runs;
      }
    }
    return got;
  }

  Win32SerialDevices devices;
  std::int32_t a = kInvalidHandle;
  std::int32_t b = kInvalidHandle;
};

TEST_F(Win32Serial, EveryByteValuePassesInRunsBothWays) {
  std::vector<std::uint8_t> all(1024);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    std::size_t sent = 0;
    for (int round = 0; round < 100 && sent < all.size(); ++round) {
      int n = devices.WriteSome(from, all.data() + sent, static_cast<int>(all.size() - sent));
      ASSERT_GE(n, 0) << devices.FailureText();
      sent += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(sent, all.size());
    int runs = 0;
    EXPECT_EQ(Drain(to, all.size(), &runs), all);
    EXPECT_LT(runs, 100);  // runs, not a read per byte
  }
}

TEST_F(Win32Serial, AWaitEndsOnArrivalOrAfterItsTime) {
  // Nothing sent: the wait runs out and reports nothing.
  EXPECT_EQ(devices.Wait(b, kWaitLineIn, 200), 0u);
  std::uint8_t buf[16];
  EXPECT_EQ(devices.ReadSome(b, buf, sizeof buf), 0);
  // A byte sent: the wait reports it and the read hands it out.
  const std::uint8_t ping[] = {0x55};
  ASSERT_EQ(devices.WriteSome(a, ping, 1), 1);
  EXPECT_EQ(Drain(b, 1), std::vector<std::uint8_t>{0x55});
  // Output is always taken: a write waits within its own time-out.
  EXPECT_EQ(devices.Wait(a, kWaitLineOut, 200), kWaitLineOut);
}

TEST_F(Win32Serial, DiscardDropsWhatArrivedAndCloseLetsThePortOpenAgain) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(devices.WriteSome(a, junk, 5), 5);
  // Let the bytes arrive, then drop them unread.
  ASSERT_NE(devices.Wait(b, kWaitLineIn, 1000) & kWaitLineIn, 0u);
  Sleep(50);
  devices.DiscardInput(b);
  std::uint8_t buf[16];
  EXPECT_EQ(devices.ReadSome(b, buf, sizeof buf), 0);
  devices.Close(b);
  std::int32_t again = devices.Open("COM2");
  ASSERT_NE(again, kInvalidHandle) << devices.FailureText();
  EXPECT_TRUE(devices.ApplySettings(again, StartUpSettings()));
  const std::uint8_t one[] = {0xA5};
  ASSERT_EQ(devices.WriteSome(a, one, 1), 1);
  EXPECT_EQ(Drain(again, 1), std::vector<std::uint8_t>{0xA5});
  b = again;
}

TEST_F(Win32Serial, DiscardEndsAReadUnderWayAndWhatComesNextArrivesWhole) {
  // A wait that ran out leaves a read waiting in the port for the next
  // byte; dropping the input ends it at once, and takes none of what the
  // line brings afterwards.
  EXPECT_EQ(devices.Wait(b, kWaitLineIn, 100), 0u);
  ULONGLONG start = GetTickCount64();
  devices.DiscardInput(b);
  EXPECT_LT(GetTickCount64() - start, 1000u);
  const std::uint8_t next[] = {7, 8, 9};
  ASSERT_EQ(devices.WriteSome(a, next, 3), 3);
  EXPECT_EQ(Drain(b, 3), (std::vector<std::uint8_t>{7, 8, 9}));
  // Closing with a read waiting ends it as well.
  EXPECT_EQ(devices.Wait(b, kWaitLineIn, 100), 0u);
  start = GetTickCount64();
  devices.Close(b);
  EXPECT_LT(GetTickCount64() - start, 1000u);
  b = devices.Open("COM2");
  ASSERT_NE(b, kInvalidHandle) << devices.FailureText();
}

TEST_F(Win32Serial, TheChannelTableServesAPortThroughThisLayer) {
  // The port as start-up opens it: COM1 is channel 2, 8O1 at 115200 with
  // CTS and RTS handshake, the link's time-outs.
  devices.Close(a);
  std::unique_ptr<Clock> clock = MakeClock();
  ChannelTable channels(devices, *clock);
  channels.InitChannelTable();
  channels.ConfigureChannel(2, ChannelSettings{});
  ASSERT_EQ(channels.OpenChannel(2, "rwb"), 1) << devices.FailureText();
  const char text[] = "one run of bytes";
  for (const char* c = text; *c != '\0'; ++c) ASSERT_EQ(channels.WriteChannelByte(2, *c), 1);
  ASSERT_EQ(channels.FlushChannel(2), 1);
  std::vector<std::uint8_t> got = Drain(b, std::strlen(text));
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
  const std::uint8_t back[] = {0x00, 0xFF, 0x1B};
  ASSERT_EQ(devices.WriteSome(b, back, 3), 3);
  for (std::uint8_t want : back) {
    std::uint8_t byte = 0;
    ASSERT_EQ(channels.ReadChannelByte(2, &byte), 1);
    EXPECT_EQ(byte, want);
  }
  // Nothing more: the read gives up after the link's time-out.
  std::uint8_t byte = 0;
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(channels.ReadChannelByte(2, &byte), 0);
  EXPECT_GE(GetTickCount64() - start, 60u);
  EXPECT_EQ(channels.CloseChannel(2), 1);
  a = kInvalidHandle;
}

TEST(Win32Pipe, AnEmulatorsPipeServesAsTheLineUntilItGoes) {
  char name[64];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\comdrive-test-%lu", GetCurrentProcessId());
  HANDLE emulator = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                     65536, 65536, 0, nullptr);
  ASSERT_NE(emulator, INVALID_HANDLE_VALUE);
  // The line as the server opens a --device in port mode: the pipe takes
  // no line settings, and that does not fail the open.
  Win32SerialDevices devices;
  std::unique_ptr<Clock> clock = MakeClock();
  ChannelTable channels(devices, *clock);
  channels.InitChannelTable();
  channels.SetStreamMode(2, 0, name);
  channels.ConfigureChannel(2, ChannelSettings{});
  ASSERT_EQ(channels.OpenChannel(2, "rwb"), 1) << devices.FailureText();
  ConnectNamedPipe(emulator, nullptr);  // already connected: ERROR_PIPE_CONNECTED
  const char text[] = "to the emulator";
  for (const char* c = text; *c != '\0'; ++c) ASSERT_EQ(channels.WriteChannelByte(2, *c), 1);
  ASSERT_EQ(channels.FlushChannel(2), 1);
  char got[32] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(emulator, got, static_cast<DWORD>(std::strlen(text)), &n, nullptr));
  EXPECT_EQ(std::string(got, n), text);
  const std::uint8_t back[] = {0x00, 0xFF, 0x1B};
  ASSERT_TRUE(WriteFile(emulator, back, 3, &n, nullptr));
  for (std::uint8_t want : back) {
    std::uint8_t byte = 0;
    ASSERT_EQ(channels.ReadChannelByte(2, &byte), 1);
    EXPECT_EQ(byte, want);
  }
  EXPECT_EQ(channels.CloseChannel(2), 1);
  DisconnectNamedPipe(emulator);
  CloseHandle(emulator);

  // The emulator goes away: the line is down, and the reason names the pipe.
  emulator = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(emulator, INVALID_HANDLE_VALUE);
  std::int32_t h = devices.Open(name);
  ASSERT_NE(h, kInvalidHandle) << devices.FailureText();
  DisconnectNamedPipe(emulator);
  CloseHandle(emulator);
  unsigned events = devices.Wait(h, kWaitLineIn, 2000);
  std::uint8_t buf[8];
  EXPECT_TRUE((events & kWaitLineDown) != 0 || devices.ReadSome(h, buf, sizeof buf) < 0) << events;
  EXPECT_NE(std::string(devices.FailureText()).find(name), std::string::npos) << devices.FailureText();
  devices.Close(h);

  // No such pipe: told as a pipe, not as a port.
  EXPECT_EQ(devices.Open(name), kInvalidHandle);
  std::string why = devices.FailureText();
  EXPECT_NE(why.find("no such pipe: is the virtual machine running"), std::string::npos) << why;
  EXPECT_EQ(why.find("Device Manager"), std::string::npos) << why;
}

TEST(Win32CommSettings, TheDcbCarriesTheLineSettingsAndNothingElse) {
  struct Case {
    const char* what;
    LineSettings settings;
    BYTE parity;
    BYTE stopBits;
    DWORD cts;
    DWORD rts;
  } cases[] = {
      {"start-up: 8O1, CTS and RTS handshake", StartUpSettings(), ODDPARITY, ONESTOPBIT, 1, RTS_CONTROL_HANDSHAKE},
      {"-nocts -norts", {115200, 8, 1, 1, false, false}, ODDPARITY, ONESTOPBIT, 0, RTS_CONTROL_DISABLE},
      {"7E2 at 9600", {9600, 7, 2, 2, true, false}, EVENPARITY, TWOSTOPBITS, 1, RTS_CONTROL_DISABLE},
      {"no parity", {1200, 8, 0, 1, false, true}, NOPARITY, ONESTOPBIT, 0, RTS_CONTROL_HANDSHAKE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DCB d = DcbFor(c.settings);
    EXPECT_EQ(d.DCBlength, sizeof(DCB));
    EXPECT_EQ(d.BaudRate, static_cast<DWORD>(c.settings.baudRate));
    EXPECT_EQ(d.ByteSize, c.settings.dataBits);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.fParity, c.parity != NOPARITY ? 1u : 0u);
    EXPECT_EQ(d.StopBits, c.stopBits);
    EXPECT_EQ(d.fOutxCtsFlow, c.cts);
    EXPECT_EQ(d.fRtsControl, c.rts);
    EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fTXContinueOnXoff, 1u);
    // Off: DSR flow and sensitivity, XON/XOFF, error replacement, null
    // stripping, abort on error, and the special characters.
    EXPECT_EQ(d.fOutxDsrFlow | d.fDsrSensitivity | d.fOutX | d.fInX | d.fErrorChar | d.fNull | d.fAbortOnError, 0u);
    EXPECT_EQ(d.XonLim | d.XoffLim, 0);
    EXPECT_EQ(d.XonChar | d.XoffChar | d.ErrorChar | d.EofChar | d.EvtChar, 0);
  }
}

TEST(Win32CommSettings, TransfersUnderWayWaitAsLongAsItTakes) {
  COMMTIMEOUTS t = OverlappedTimeouts();
  // A read ends when a burst is over, however long its first byte takes;
  // nothing is scaled by the size of a run, and a write never gives up
  // half way (the caller's wait keeps the line's limits).
  EXPECT_EQ(t.ReadIntervalTimeout, kQuietGapMs);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

TEST(Win32SerialNames, DevicePaths) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {{"COM1", "COM1"}, {"COM9", "COM9"}, {"COM12", "\\\\.\\COM12"}, {"\\\\.\\COM3", "\\\\.\\COM3"},
               {"LPT1", "LPT1"}};
  for (const Case& c : cases) {
    char out[64];
    Win32SerialDevices::DevicePath(c.name, out, sizeof out);
    EXPECT_STREQ(out, c.path);
  }
}

TEST(Win32SerialNames, APortThatCannotBeOpenedIsExplained) {
  Win32SerialDevices devices;
  EXPECT_EQ(devices.Open("COM8"), kInvalidHandle);
  std::string why = devices.FailureText();
  EXPECT_EQ(why.rfind("COM8: cannot open: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::strlen("COM8: cannot open: ")) << why;
}

}  // namespace
}  // namespace comdrive
