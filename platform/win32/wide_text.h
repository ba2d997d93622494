// Names cross into the system as UTF-16 through its wide calls: the rest of
// the program holds them in UTF-8, so that every name a folder holds can be
// listed and reached, whatever the ANSI code page spells.
#pragma once

#include <string>

namespace comdrive {

std::wstring WideFromUtf8(const std::string& text);
// False when `text` holds no valid UTF-16 (a lone surrogate): such a name
// has no UTF-8 form that leads back to it.
bool Utf8FromWide(const wchar_t* text, std::string& out);
// A path for the wide calls: separators as the system writes them, and in
// the "\\?\" form when it is too long for the classic limit of 260.
std::wstring WidePath(const std::string& path);

}  // namespace comdrive
