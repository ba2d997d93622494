/*
 * Checks names against the 8.3 rule, for plain ASCII or for a DOS code page's bytes. Both public
 * checks share ValidWith and differ only in whether high bytes pass.
 */
#include "wire/short_name.h"

#include <cstring>

namespace comdrive {

bool IsShortNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminator of its string, so a zero byte has to be ruled out first.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string UpperAscii(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = UpperAscii(c);
  return out;
}

namespace {

bool ValidWith(const std::string& name, bool highBytes) {
  // Splits at the first dot; a later one stays in the extension and fails the character test, as
  // in "A.B.C".
  std::size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;  // "NAME." is no short name
  if (highBytes && static_cast<unsigned char>(name[0]) == 0xE5) return false;
  for (char c : base + ext) {
    auto b = static_cast<unsigned char>(c);
    if (!IsShortNameChar(b) && !(highBytes && b >= 0x80)) return false;  // a second dot included
  }
  return true;
}

}  // namespace

bool IsValidShortName(const std::string& name) { return ValidWith(name, false); }

bool IsValidDosName(const std::string& dos) { return ValidWith(dos, true); }

}  // namespace comdrive
