/*
 * Converts text in two passes, one to measure and one to fill, and builds system paths on that.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace comdrive {

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

bool Utf8FromWide(const wchar_t* text, std::string& out) {
  out.clear();
  if (text[0] == L'\0') return true;
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  // The -1 length makes the count include the terminator: "ab" gives 3, cut to 2 below; 0 is a
  // failed conversion.
  if (n <= 1) return false;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return true;
}

std::wstring WidePath(const std::string& path) {
  std::wstring w = WideFromUtf8(path);
  // Must come before the prefix tests below, which look for backslashes only.
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  // Below the limit (less room for a file name in a folder) the classic
  // form is kept; the long form takes the path literally.
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  // The long form needs a full path, so a long relative one returns without the prefix.
  bool drive = w.size() > 2 && w[1] == L':' && w[2] == L'\\';
  if (drive) return L"\\\\?\\" + w;
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

}  // namespace comdrive
