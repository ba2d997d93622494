// The operator's console: raw key bytes in, screen clearing out.
#pragma once

namespace comdrive {

class Console {
 public:
  virtual ~Console() = default;
  // Switches the keyboard to no echo and no line editing for the run; the
  // previous mode comes back with RestoreKeyMode (and on any normal exit).
  virtual void EnterKeyMode() = 0;
  virtual void RestoreKeyMode() = 0;
  // True when at least one key byte is waiting. Never blocks.
  virtual bool InputWaiting() = 0;
  // One key byte, waiting at most timeoutMs (negative: without limit);
  // -1 when none came.
  virtual int ReadInputByte(int timeoutMs) = 0;
  // True when a key's bytes arrive together (a console that reports whole
  // key events), so a lone ESC needs no wait to be told from the start of
  // a longer key; a terminal sends the bytes one by one.
  virtual bool KeysComeWhole() const { return false; }
  // True when standard input is a terminal (a person typing), not a file
  // or a pipe.
  virtual bool InputIsTerminal() const { return false; }
  // Clears the screen when standard output is a terminal.
  virtual void ClearScreen() = 0;
  // One status line, redrawn in place at the bottom of a terminal's output;
  // false (and nothing shown) when standard output is no terminal.
  virtual bool ShowStatus(const char* text) = 0;
  virtual void ClearStatus() = 0;
};

}  // namespace comdrive
