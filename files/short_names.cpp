#include "files/short_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace comdrive {

namespace {

bool ValidChar(unsigned char c) { return IsShortNameChar(c); }

char Upper(char c) { return UpperAscii(c); }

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

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWX";  // 32, no I or O

// An alias of `name`: up to `stem` of its first valid characters, "~", the
// given digits, and its extension's first valid characters.
std::string Alias(const std::string& name, std::size_t stem, const char* digits, std::size_t digitCount) {
  // Leading dots are no extension separator: ".profile" is named by "profile".
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string::npos) start = name.size();
  std::size_t dot = name.rfind('.');
  std::size_t baseEnd = dot != std::string::npos && dot >= start ? dot : name.size();
  char alias[kShortNameSize];
  std::size_t n = 0;
  for (std::size_t i = start; i < baseEnd && n < stem; ++i) {
    if (ValidChar(static_cast<unsigned char>(name[i]))) alias[n++] = Upper(name[i]);
  }
  alias[n++] = '~';
  for (std::size_t i = 0; i < digitCount; ++i) alias[n++] = digits[i];
  std::size_t extStart = n;
  alias[n++] = '.';
  for (std::size_t i = baseEnd + 1; i < name.size() && n < extStart + 4; ++i) {
    if (ValidChar(static_cast<unsigned char>(name[i]))) alias[n++] = Upper(name[i]);
  }
  if (n == extStart + 1) n = extStart;  // no extension: no dot
  return std::string(alias, n);
}

}  // namespace

std::string MakeAlias(const std::string& name, int round) {
  std::uint32_t h = Fnv1a(name, round);
  char digits[3];
  for (int i = 0; i < 3; ++i) digits[i] = kDigits[(h >> (5 * i)) & 31];
  return Alias(name, 4, digits, 3);
}

std::string MakeCountedAlias(const std::string& name, std::uint32_t number) {
  // Four digits at least, so no counted alias has the shape of a hashed one;
  // up to seven, which with no stem left is room for 32^7 names.
  char digits[7];
  std::size_t count = 0;
  for (std::uint32_t v = number; count < 4 || v != 0; v /= 32) {
    if (count == sizeof digits) break;
    digits[count++] = kDigits[v % 32];
  }
  std::reverse(digits, digits + count);
  return Alias(name, 7 - count, digits, count);
}

bool IsDeviceName(const std::string& name) {
  // Looked at for every entry of a listing: no copies of the name.
  std::size_t n = name.find('.');
  if (n == std::string::npos) n = name.size();
  if (n != 3 && n != 4 && n != 6) return false;
  char base[7] = {};
  for (std::size_t i = 0; i < n; ++i) base[i] = Upper(name[i]);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (const char* d : kDevices) {
    if (std::strcmp(base, d) == 0) return true;
  }
  return n == 4 && (std::strncmp(base, "COM", 3) == 0 || std::strncmp(base, "LPT", 3) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

}  // namespace comdrive
