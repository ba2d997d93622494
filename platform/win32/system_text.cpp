#include "platform/win32/system_text.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/win32/wide_text.h"

namespace comdrive {

namespace {

// Winsock's own failures, for systems whose message table lacks them
// (wine's): the words Windows has for them.
struct SocketWords {
  DWORD code;
  const char* words;
};
constexpr SocketWords kSocketWords[] = {
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions"},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted"},
    {10049, "The requested address is not valid in its context"},
    {10050, "A socket operation encountered a dead network"},
    {10051, "A socket operation was attempted to an unreachable network"},
    {10053, "An established connection was aborted by the software in your host machine"},
    {10054, "An existing connection was forcibly closed by the remote host"},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period of "
            "time, or established connection failed because connected host has failed to respond"},
    {10061, "No connection could be made because the target machine actively refused it"},
    {10065, "A socket operation was attempted to an unreachable host"},
    {11001, "No such host is known"},
};

}  // namespace

void SystemErrorText(DWORD code, char* out, std::size_t size) {
  if (size == 0) return;
  // The wide text, in the user's language, as UTF-8 like every other text.
  wchar_t wide[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide,
                           static_cast<DWORD>(sizeof wide / sizeof wide[0]), nullptr);
  std::string text;
  if (n > 0 && Utf8FromWide(wide, text)) {
    std::snprintf(out, size, "%s", text.c_str());
  } else {
    const char* words = nullptr;
    for (const SocketWords& w : kSocketWords) {
      if (w.code == code) words = w.words;
    }
    if (words == nullptr) {
      std::snprintf(out, size, "error %lu", static_cast<unsigned long>(code));
      return;
    }
    std::snprintf(out, size, "%s", words);
  }
  // The system's texts end in a full stop and a line break.
  std::size_t len = std::strlen(out);
  while (len > 0 && (out[len - 1] == '\r' || out[len - 1] == '\n' || out[len - 1] == ' ' || out[len - 1] == '.')) {
    out[--len] = '\0';
  }
}

}  // namespace comdrive
