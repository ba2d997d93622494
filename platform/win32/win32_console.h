// The operator's console on Windows: key events read with ReadConsoleInput
// and handed on as the bytes a terminal sends for them.
#pragma once

#include <cstdint>
#include <windows.h>

#include "platform/console.h"

namespace comdrive {

class Win32Console : public Console {
 public:
  Win32Console();
  ~Win32Console() override;
  void EnterKeyMode() override;
  void RestoreKeyMode() override;
  bool InputWaiting() override;
  int ReadInputByte(int timeoutMs) override;
  // Key events are turned into a key's whole byte sequence at once.
  bool KeysComeWhole() const override { return isConsole_; }
  bool InputIsTerminal() const override { return isConsole_; }
  void ClearScreen() override;
  bool ShowStatus(const char* text) override;
  void ClearStatus() override;
  // The handle that is signalled when console input waits; nullptr when
  // standard input is no console.
  HANDLE InputHandle() const { return isConsole_ ? in_ : nullptr; }

 private:
  // Turns waiting key events into bytes; true when bytes are queued.
  bool Pump();
  bool OutputIsConsole(int& width);
  void WriteOut(const char* text, DWORD length);

  HANDLE in_ = nullptr;
  bool isConsole_ = false;
  bool modeChanged_ = false;
  DWORD savedMode_ = 0;
  UINT savedOutputCodePage_ = 0;  // the console's own, while it shows UTF-8; 0: left as it was
  std::uint8_t queue_[256];
  int queuePos_ = 0;
  int queueEnd_ = 0;
};

}  // namespace comdrive
