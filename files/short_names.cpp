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

// The valid characters of `part`, upper-cased, at most `limit` of them.
std::string ValidPrefix(const std::string& part, std::size_t limit) {
  std::string out;
  for (char c : part) {
    if (out.size() == limit) break;
    if (ValidChar(static_cast<unsigned char>(c))) out += Upper(c);
  }
  return out;
}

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
  std::string rest = start == std::string::npos ? "" : name.substr(start);
  std::size_t dot = rest.rfind('.');
  std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : rest.substr(dot + 1);
  static const char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";  // 32, no I or O
  std::uint32_t h = Fnv1a(name, round);
  std::string alias = ValidPrefix(base, 4) + "~";
  for (int i = 0; i < 3; ++i) alias += kDigits[(h >> (5 * i)) & 31];
  std::string shortExt = ValidPrefix(ext, 3);
  if (!shortExt.empty()) alias += "." + shortExt;
  return alias;
}

std::string UpperAscii(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace comdrive
