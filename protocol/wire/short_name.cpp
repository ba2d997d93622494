/*
 * Tests whether a name has the 8.3 form, and upper-cases names character by character.
 */
#include "protocol/wire/short_name.h"

#include <cstring>

namespace comdrive {

bool IsShortNameChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero, so without the first test a NUL would pass.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string UpperAscii(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool IsValidShortName(const std::string& name) {
  std::size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  // Split at the first dot, "A.B.C" leaves "B.C": short enough for an extension, but refused below
  // for its dot.
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;  // "NAME." is no short name
  for (char c : base + ext) {
    if (!IsShortNameChar(static_cast<unsigned char>(c))) return false;  // a second dot included
  }
  return true;
}

}  // namespace comdrive
