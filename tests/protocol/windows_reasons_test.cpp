// Why a request failed, on Windows: told in the system's own words, in the
// same line forms as on Linux.
#include <gtest/gtest.h>

#include <string>
#include <windows.h>

#include "platform/win32/system_text.h"
#include "support/link_harness.h"

namespace comdrive {
namespace {

using testing::Packed;
using testing::Request;

std::string Words(DWORD code) {
  char text[512];
  SystemErrorText(code, text, sizeof text);
  return text;
}

class WindowsReasons : public testing::LinkHarness {
 protected:
  WindowsReasons() { link.SetReportLevel(1); }
};

TEST_F(WindowsReasons, ASharingViolationAndAnInvalidNameAreToldInWindowsWords) {
  // A file held open by another program that allows no deletion.
  served.tmp.Write("C/HELD.TXT", "held");
  std::string held = (served.tmp.Path() / "C/HELD.TXT").string();
  HANDLE h = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Select(0);
  log.Take();
  Exchange(Request(CommandCode::DELE, 0, Packed("HELD    TXT")));
  CloseHandle(h);
  std::string sharing = Words(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(log.Take(), "DELE HELD.TXT (C:\\HELD.TXT)\nDELE error: C:\\HELD.TXT: " + sharing + "\n");
  EXPECT_EQ(served.tmp.Read(served.tmp.Path() / "C/HELD.TXT"), "held");

  // A name Windows takes for another (a dot at its end would be dropped).
  Select(0);
  log.Take();
  EXPECT_EQ(Exchange(Request(CommandCode::CREA, 0, Packed("AB      .  "))).header.index, 255);
  EXPECT_EQ(log.Take(), "CREA AB.. (C:\\AB..) findex=-1 flen=0\nCREA error: C:\\AB..: " + Words(ERROR_INVALID_NAME) + "\n");

  // What the server finds itself is worded by the system too.
  Select(0);
  log.Take();
  Exchange(Request(CommandCode::MDIR, 0, Packed("SUB        ")));
  Select(0);
  log.Take();
  Exchange(Request(CommandCode::MDIR, 0, Packed("SUB        ")));
  EXPECT_EQ(log.Take(), "MDIR SUB (C:\\SUB)\nMDIR error: C:\\SUB: " + Words(ERROR_ALREADY_EXISTS) + "\n");
}

}  // namespace
}  // namespace comdrive

namespace comdrive {
namespace {

// Winsock's failures are worded too, where the system's message table
// lacks them (wine's) from words of our own.
TEST(WindowsWords, WinsockFailuresAreWorded) {
  for (DWORD code : {10048ul, 10054ul, 10060ul, 10061ul}) {
    std::string words = Words(code);
    EXPECT_NE(words.rfind("error ", 0), 0u) << code << ": " << words;
    EXPECT_FALSE(words.empty()) << code;
    EXPECT_NE(words.back(), '.') << words;
  }
  EXPECT_EQ(Words(0x2FFFFFFF), "error 805306367");  // no words at all
}

}  // namespace
}  // namespace comdrive
