#include "wire/packed_name.h"

#include <cstring>

namespace comdrive {

namespace {

bool PackedIs(const std::uint8_t* packed, const char* form) {
  return std::memcmp(packed, form, kPackedNameSize) == 0;
}

}  // namespace

void UnpackName(const std::uint8_t* packed, char* out) {
  if (PackedIs(packed, "           ")) {
    std::strcpy(out, "\\");
    return;
  }
  if (PackedIs(packed, ".          ")) {
    std::strcpy(out, ".");
    return;
  }
  if (PackedIs(packed, "..         ")) {
    std::strcpy(out, "..");
    return;
  }
  char* o = out;
  for (int i = 0; i < kPackedNameSize; ++i) {
    if (i == 8 && (packed[8] != ' ' || packed[9] != ' ' || packed[10] != ' ')) *o++ = '.';
    // Blanks are padding wherever they stand; every other byte passes as it is,
    // a zero byte included (it simply ends the name early).
    if (packed[i] != ' ') *o++ = static_cast<char>(packed[i]);
  }
  *o = '\0';
}

void PackName(std::uint8_t* out, const char* name) {
  if (std::strcmp(name, ".") == 0) {
    std::memcpy(out, ".          ", kPackedNameSize);
    return;
  }
  if (std::strcmp(name, "..") == 0) {
    std::memcpy(out, "..         ", kPackedNameSize);
    return;
  }
  int filled = 0;
  const char* s = name;
  while (filled < kPackedNameSize) {
    if (*s == '\0') {
      out[filled++] = ' ';
    } else if (*s == '.') {
      // Only a dot inside the name part separates it from the extension;
      // later dots vanish.
      ++s;
      while (filled < 8) out[filled++] = ' ';
    } else {
      out[filled++] = static_cast<std::uint8_t>(*s++);
    }
  }
}

}  // namespace comdrive
