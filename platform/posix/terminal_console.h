#pragma once

#include <termios.h>

#include "platform/console.h"

namespace comdrive {

// The keyboard is standard input when that is a terminal; otherwise no key
// ever waits.
class TerminalConsole : public Console {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  void EnterKeyMode() override;
  void RestoreKeyMode() override;
  bool InputWaiting() override;
  int ReadInputByte(int timeoutMs) override;
  void ClearScreen() override;

 private:
  bool isTerminal_ = false;
  bool modeChanged_ = false;
  termios saved_{};
};

}  // namespace comdrive
