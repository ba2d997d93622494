#include "platform/process.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/stop_event.h"
#include "platform/win32/system_text.h"
#include "platform/win32/wide_text.h"

namespace comdrive {

namespace {

// The console's control handler can reach the program only through
// process-wide state; it runs on a thread of its own.
void (*gOnStop)(void*) = nullptr;
void* gStopContext = nullptr;
std::atomic<bool> gStopPending{false};
// Set by the first stop request and never reset: from then on every wait
// that watches it ends at once.
HANDLE gStopEvent = nullptr;

BOOL WINAPI HandleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  gStopPending = true;
  if (gStopEvent != nullptr) SetEvent(gStopEvent);
  if (gOnStop != nullptr) gOnStop(gStopContext);
  // Closing the window ends the process once this handler returns; the main
  // loop gets the time to close the files and the port first, and ends the
  // process itself.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(4000);
  return TRUE;
}

bool SameName(const char* a, const char* b) { return _stricmp(a, b) == 0; }

}  // namespace

std::FILE* OpenNamedFile(const std::string& path, const char* mode) {
  std::wstring wideMode;
  for (const char* m = mode; *m != '\0'; ++m) wideMode += static_cast<wchar_t>(*m);
  return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

std::FILE* OpenLogFile(const char* name, char* why, std::size_t whySize) {
  why[0] = '\0';
  if (SameName(name, "CON")) {
    std::FILE* console = std::fopen("CON", "w");
    return console != nullptr ? console : stdout;
  }
  if (SameName(name, "NUL")) return std::fopen("NUL", "w");
  if (name[0] == '\0') {
    std::snprintf(why, whySize, "the log file name is empty");
    return nullptr;
  }
  std::wstring wide = WidePath(name);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::snprintf(why, whySize, "%s: is a directory", name);
    return nullptr;
  }
  // Others may read the log while we run but not write it: a second server
  // given the same name fails here and cannot empty the log of this one.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) {
      std::snprintf(why, whySize, "%s: in use as the log of another comdrive (or another program writes it)", name);
    } else {
      char reason[256];
      SystemErrorText(err, reason, sizeof reason);
      std::snprintf(why, whySize, "%s: %s", name, reason);
    }
    return nullptr;
  }
  if (GetFileType(h) == FILE_TYPE_DISK && !SetEndOfFile(h)) {
    char reason[256];
    SystemErrorText(GetLastError(), reason, sizeof reason);
    std::snprintf(why, whySize, "%s: cannot empty it: %s", name, reason);
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
  std::FILE* f = fd >= 0 ? _fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    std::snprintf(why, whySize, "%s: cannot open it as a stream", name);
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(h);
    }
  }
  return f;
}

bool StopPending() { return gStopPending; }

bool TakeCloseRequest() { return false; }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The command line as the user typed it, split as the C library splits
  // it; the ANSI forms only if the two disagree on the count.
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) {
      std::string arg;
      if (!Utf8FromWide(wide[i], arg)) break;
      args.push_back(arg);
    }
  }
  if (wide != nullptr) LocalFree(wide);
  if (static_cast<int>(args.size()) == argc) return args;
  args.clear();
  for (int i = 0; i < argc; ++i) {
    int n = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, argv[i], -1, &w[0], n);
    std::string arg;
    args.push_back(Utf8FromWide(w.c_str(), arg) ? arg : std::string(argv[i]));
  }
  return args;
}

std::string RunningUser() {
  wchar_t wide[257];
  DWORD size = sizeof wide / sizeof wide[0];
  std::string name;
  if (GetUserNameW(wide, &size) && Utf8FromWide(wide, name)) return name;
  return "(unknown)";
}

const char* DeviceOptionsHelp() {
  return "--device=NAME   the device for the chosen port instead of its default\n"
         "                (e.g. --device=\\\\.\\COM12 for a port above COM9)\n"
         "--device=\\\\.\\pipe\\NAME          connect to a virtual machine's serial pipe\n"
         "--device=tcp:HOST:PORT          connect to an emulator's serial port over TCP\n"
         "--device=tcp-listen:[ADDR:]PORT wait for a TCP connection (127.0.0.1 by default)\n";
}

HANDLE StopEvent() { return gStopEvent; }

void AttachStopRequest(void (*onStop)(void*), void* context) {
  gOnStop = onStop;
  gStopContext = context;
  if (gStopEvent == nullptr) gStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(HandleControl, TRUE);
}

}  // namespace comdrive
