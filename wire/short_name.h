// The 8.3 rule of DOS names, and ASCII case, as both ends of the line use
// them.
#pragma once

#include <string>

namespace comdrive {

constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The name with its ASCII letters upper-cased.
std::string UpperAscii(const std::string& name);

// A character a short name may hold (the dot aside).
bool IsShortNameChar(unsigned char c);

// A base of 1 to 8 and an extension of 0 to 3 characters from A-Z, a-z,
// 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~, at most one dot, no leading dot.
bool IsValidShortName(const std::string& name);
// The same rule over a name in a DOS code page's bytes: every byte from 0x80
// up is a character too, but for 0xE5 first, which a FAT folder takes for
// an erased entry.
bool IsValidDosName(const std::string& dos);

}  // namespace comdrive
