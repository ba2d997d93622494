#include "platform/posix/terminal_console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <poll.h>
#include <unistd.h>

namespace comdrive {

namespace {

// Reading or changing the mode of our controlling terminal from the
// background would stop the process, so such a terminal is left alone. Any
// other terminal (after setsid, or one a supervisor handed us) is safe.
bool SafeToUse() {
  pid_t owner = tcgetsid(STDIN_FILENO);
  if (owner < 0 || owner != getsid(0)) return true;
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

}  // namespace

TerminalConsole::TerminalConsole() : isTerminal_(isatty(STDIN_FILENO) == 1) {}

TerminalConsole::~TerminalConsole() { RestoreKeyMode(); }

void TerminalConsole::EnterKeyMode() {
  if (!isTerminal_ || modeChanged_ || !SafeToUse()) return;
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios raw = saved_;
  // No echo, no line editing, Enter arrives as CR; Ctrl+C still signals.
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) modeChanged_ = true;
}

void TerminalConsole::RestoreKeyMode() {
  if (!modeChanged_) return;
  // Put back even if the program was moved to the background meanwhile.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  sigaction(SIGTTOU, &old, nullptr);
  modeChanged_ = false;
}

int TerminalConsole::KeyFd() { return isTerminal_ && SafeToUse() ? STDIN_FILENO : -1; }

bool TerminalConsole::InputWaiting() {
  if (!isTerminal_ || !SafeToUse()) return false;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if ((p.revents & POLLIN) != 0) return true;
  // The terminal hung up: no key will ever come, and a wait that watched it
  // would end at once every time.
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) isTerminal_ = false;
  return false;
}

int TerminalConsole::ReadInputByte(int timeoutMs) {
  if (!isTerminal_ || !SafeToUse()) return -1;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0 || (p.revents & POLLIN) == 0) return -1;
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) isTerminal_ = false;  // end of input: the terminal is gone
  return n == 1 ? byte : -1;
}

bool TerminalConsole::ShowStatus(const char* text) {
  if (isatty(STDOUT_FILENO) != 1) return false;
  // Back to the line's start, the text, then the rest of the line cleared.
  // A text wider than the terminal would wrap, and the next redraw would
  // start on a line of its own: its start gives way, so the figures at its
  // end stay in view.
  winsize ws{};
  std::size_t room = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 4 ? ws.ws_col - 1u : 79u;
  std::size_t length = std::strlen(text);
  char line[4400];
  if (room > sizeof line - 16) room = sizeof line - 16;
  int n = length <= room ? std::snprintf(line, sizeof line, "\r%s\033[K", text)
                         : std::snprintf(line, sizeof line, "\r...%s\033[K", text + (length - (room - 3)));
  if (n > static_cast<int>(sizeof line) - 1) n = static_cast<int>(sizeof line) - 1;
  ssize_t ignored = write(STDOUT_FILENO, line, static_cast<std::size_t>(n));
  (void)ignored;
  return true;
}

void TerminalConsole::ClearStatus() {
  if (isatty(STDOUT_FILENO) != 1) return;
  static const char kErase[] = "\r\033[K";
  ssize_t ignored = write(STDOUT_FILENO, kErase, sizeof kErase - 1);
  (void)ignored;
}

void TerminalConsole::ClearScreen() {
  if (isatty(STDOUT_FILENO) != 1) return;
  static const char kClear[] = "\033[H\033[2J";
  ssize_t ignored = write(STDOUT_FILENO, kClear, sizeof kClear - 1);
  (void)ignored;
}

}  // namespace comdrive
