#include "files/short_names.h"

#include <cstdint>
#include <cstring>

namespace comdrive {

namespace {

bool ValidChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::uint32_t Fnv1a(const std::string& text, int round) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  for (int i = 0; i < round; ++i) h = (h ^ 0x7Fu) * 16777619u;
  // Spread the last bytes over the bits kept below.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

}  // namespace

bool IsValidShortName(const std::string& name) {
  std::size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;  // "NAME." is no short name
  for (char c : base + ext) {
    if (!ValidChar(static_cast<unsigned char>(c))) return false;  // a second dot included
  }
  return true;
}

std::string MakeAlias(const std::string& name, int round) {
  // Leading dots are no extension separator: ".profile" is named by "profile".
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string::npos) start = name.size();
  std::size_t dot = name.rfind('.');
  std::size_t baseEnd = dot != std::string::npos && dot >= start ? dot : name.size();
  static const char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";  // 32, no I or O
  std::uint32_t h = Fnv1a(name, round);
  char alias[kShortNameSize];
  std::size_t n = 0;
  for (std::size_t i = start; i < baseEnd && n < 4; ++i) {
    if (ValidChar(static_cast<unsigned char>(name[i]))) alias[n++] = Upper(name[i]);
  }
  alias[n++] = '~';
  for (int i = 0; i < 3; ++i) alias[n++] = kDigits[(h >> (5 * i)) & 31];
  std::size_t extStart = n;
  alias[n++] = '.';
  for (std::size_t i = baseEnd + 1; i < name.size() && n < extStart + 4; ++i) {
    if (ValidChar(static_cast<unsigned char>(name[i]))) alias[n++] = Upper(name[i]);
  }
  if (n == extStart + 1) n = extStart;  // no extension: no dot
  return std::string(alias, n);
}

std::string UpperAscii(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace comdrive
