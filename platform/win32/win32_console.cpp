#include "platform/win32/win32_console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/win32/key_records.h"

namespace comdrive {

Win32Console::Win32Console() {
  in_ = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  isConsole_ = in_ != nullptr && in_ != INVALID_HANDLE_VALUE && GetConsoleMode(in_, &mode) != 0;
  // Every text the program prints is UTF-8 (names, roots, the system's
  // words): a console shows it as such for the program's life, whatever
  // its own code page, and gets that code page back at the end. A file or
  // a pipe gets the UTF-8 bytes as they are.
  bool outConsole = false;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    outConsole = outConsole || (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0);
  }
  if (outConsole) {
    savedOutputCodePage_ = GetConsoleOutputCP();
    if (savedOutputCodePage_ == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) savedOutputCodePage_ = 0;
  }
}

Win32Console::~Win32Console() {
  RestoreKeyMode();
  if (savedOutputCodePage_ != 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    SetConsoleOutputCP(savedOutputCodePage_);
  }
}

void Win32Console::EnterKeyMode() {
  if (!isConsole_ || modeChanged_) return;
  if (!GetConsoleMode(in_, &savedMode_)) return;
  // No echo, no line editing, no mouse or window events; Ctrl+C still goes
  // to the control handler.
  if (SetConsoleMode(in_, ENABLE_PROCESSED_INPUT)) modeChanged_ = true;
}

void Win32Console::RestoreKeyMode() {
  if (!modeChanged_) return;
  SetConsoleMode(in_, savedMode_);
  modeChanged_ = false;
}

bool Win32Console::Pump() {
  while (queuePos_ == queueEnd_) {
    queuePos_ = queueEnd_ = 0;
    // Peeking first: it never blocks, and some consoles (wine's) fetch new
    // input only when it is peeked at or waited for.
    INPUT_RECORD records[32];
    DWORD got = 0;
    if (!isConsole_ || !PeekConsoleInputA(in_, records, 32, &got) || got == 0) return false;
    if (!ReadConsoleInputA(in_, records, got, &got) || got == 0) return false;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;  // focus, mouse, size, menu
      const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
      KeyRecord key;
      key.down = k.bKeyDown != 0;
      key.virtualKey = k.wVirtualKeyCode;
      key.character = static_cast<std::uint8_t>(k.uChar.AsciiChar);
      DWORD state = k.dwControlKeyState;
      // AltGr arrives as right Alt with left Ctrl: it types a character.
      key.alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
                (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
      std::uint8_t bytes[8];
      int n = KeyRecordBytes(key, bytes);
      WORD repeat = k.wRepeatCount > 0 ? k.wRepeatCount : 1;
      for (WORD r = 0; r < repeat && n > 0 && queueEnd_ + n <= static_cast<int>(sizeof queue_); ++r) {
        std::memcpy(queue_ + queueEnd_, bytes, static_cast<std::size_t>(n));
        queueEnd_ += n;
      }
    }
  }
  return true;
}

bool Win32Console::InputWaiting() { return Pump(); }

int Win32Console::ReadInputByte(int timeoutMs) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (Pump()) return queue_[queuePos_++];
    if (!isConsole_) return -1;
    DWORD left = INFINITE;
    if (timeoutMs >= 0) {
      ULONGLONG spent = GetTickCount64() - start;
      if (spent >= static_cast<ULONGLONG>(timeoutMs)) return -1;
      left = static_cast<DWORD>(timeoutMs - static_cast<int>(spent));
    }
    if (WaitForSingleObject(in_, left) != WAIT_OBJECT_0 && timeoutMs >= 0) return Pump() ? queue_[queuePos_++] : -1;
  }
}

bool Win32Console::OutputIsConsole(int& width) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return false;
  width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width < 2) width = 80;
  return true;
}

void Win32Console::WriteOut(const char* text, DWORD length) {
  // Whatever the log has buffered goes first, so lines stay in order.
  std::fflush(stdout);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

bool Win32Console::ShowStatus(const char* text) {
  int width = 0;
  if (!OutputIsConsole(width)) return false;
  // Back to the line's start, the text, then blanks over the rest of the
  // line (short of the last column, which would wrap).
  char line[512];
  int room = width - 1 < static_cast<int>(sizeof line) - 2 ? width - 1 : static_cast<int>(sizeof line) - 2;
  int n = std::snprintf(line, sizeof line, "\r%.*s", room, text);
  if (n > room + 1) n = room + 1;
  while (n < room + 1) line[n++] = ' ';
  line[n++] = '\r';
  int shown = static_cast<int>(std::strlen(text)) < room ? static_cast<int>(std::strlen(text)) : room;
  WriteOut(line, static_cast<DWORD>(n));
  if (shown > 0) WriteOut(text, static_cast<DWORD>(shown));
  return true;
}

// Blanks over the whole line, the cursor back at its start.
void Win32Console::ClearStatus() { ShowStatus(""); }

void Win32Console::ClearScreen() {
  int width = 0;
  if (!OutputIsConsole(width)) return;
  std::fflush(stdout);
  // The command interpreter's own "cls".
  int ignored = std::system("cls");
  (void)ignored;
}

}  // namespace comdrive
