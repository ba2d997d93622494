#pragma once

#include <termios.h>

#include "platform/console.h"

namespace comdrive {

// The keyboard is standard input when that is a terminal that can be read
// without stopping the process; otherwise no key ever waits.
class TerminalConsole : public Console {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  void EnterKeyMode() override;
  void RestoreKeyMode() override;
  bool InputWaiting() override;
  bool InputIsTerminal() const override { return isTerminal_; }
  int ReadInputByte(int timeoutMs) override;
  void ClearScreen() override;
  bool ShowStatus(const char* text) override;
  void ClearStatus() override;
  // The descriptor to watch for keys, or -1 when keys are not read now.
  int KeyFd();

 private:
  bool isTerminal_ = false;
  bool modeChanged_ = false;
  termios saved_{};
};

}  // namespace comdrive
