// The status line on a terminal: one line, whatever the terminal's width.
#include "platform/posix/terminal_console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "posix_testing/pty_pair.h"

namespace comdrive {
namespace {

// Points standard output at a 40-column pseudo-terminal, shows one long and one short status, and
// reads the exact bytes from the master side.
TEST(TerminalConsole, AStatusWiderThanTheTerminalKeepsItsEndOnOneLine) {
  testing::PtyPair tty;
  ASSERT_TRUE(tty.Ok());
  winsize ws{};
  ws.ws_col = 40;
  ws.ws_row = 24;
  ASSERT_EQ(ioctl(tty.MasterFd(), TIOCSWINSZ, &ws), 0);
  int slave = open(tty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Empties the buffer first, so that earlier test output isn't sent to the pseudo-terminal.
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(slave, STDOUT_FILENO);
  TerminalConsole console;
  const std::string text = "C:\\QUAR~65P.DOC (Quarterly Report 2024.docx)  1024 of 4096 bytes (25%)";
  bool shown = console.ShowStatus(text.c_str());
  bool shortShown = console.ShowStatus("C:\\A.TXT  1 of 2 bytes");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(slave);
  // Checked only after standard output is restored, so a failure message reaches the real output.
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shortShown);
  // Three dots and 36 characters make 39, one less than the 40 columns.
  const std::string tail = text.substr(text.size() - 36);
  std::string wide = "\r..." + tail + "\033[K";
  std::string narrow = "\rC:\\A.TXT  1 of 2 bytes\033[K";
  std::vector<std::uint8_t> got = tty.ReadExactly(wide.size() + narrow.size(), 2000);
  EXPECT_EQ(std::string(got.begin(), got.end()), wide + narrow);
}

}  // namespace
}  // namespace comdrive
