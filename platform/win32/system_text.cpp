#include "platform/win32/system_text.h"

#include <cstdio>
#include <cstring>

namespace comdrive {

void SystemErrorText(DWORD code, char* out, std::size_t size) {
  if (size == 0) return;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, out,
                           static_cast<DWORD>(size), nullptr);
  if (n == 0) {
    std::snprintf(out, size, "error %lu", static_cast<unsigned long>(code));
    return;
  }
  // The system's texts end in a full stop and a line break.
  std::size_t len = std::strlen(out);
  while (len > 0 && (out[len - 1] == '\r' || out[len - 1] == '\n' || out[len - 1] == ' ' || out[len - 1] == '.')) {
    out[--len] = '\0';
  }
}

}  // namespace comdrive
