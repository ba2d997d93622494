/*
 * Joins, vets and folds backslash-separated path text in the caller's buffers, keeping no state.
 * The field check looks at the raw packed bytes first, then passes the unpacked name to the
 * character check. Folding needs no second buffer because its write index never passes its read
 * index.
 */
#include "drives/names.h"

#include <cstring>

namespace comdrive {

bool AppendPath(char* path, const char* name, std::size_t capacity) {
  std::size_t pathLen = std::strlen(path);
  std::size_t nameLen = std::strlen(name);
  bool needSlash = pathLen > 0 && path[pathLen - 1] != '\\';
  std::size_t total = pathLen + (needSlash ? 1 : 0) + nameLen;
  // The extra one is the terminating zero: with a capacity of 512, a total of 511 fits and 512 is
  // refused.
  if (total + 1 > capacity) return false;
  if (needSlash) path[pathLen++] = '\\';
  std::memcpy(path + pathLen, name, nameLen + 1);
  return true;
}

char ForbiddenInNewName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    // Unsigned, since a negative char from 0x80 up would count as a control byte.
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|+,;=[]", c) != nullptr) return *p;
  }
  return 0;
}

int ForbiddenInNewField(const std::uint8_t* packed, const char* name) {
  for (int i = 0; i < kPackedNameSize; ++i) {
    if (packed[i] < 0x20 || packed[i] == 0x7F) return packed[i];
  }
  char bad = ForbiddenInNewName(name);
  return bad != 0 ? static_cast<unsigned char>(bad) : -1;
}

void NormalizePath(char* path) {
  // The parent of a drive's root is the bare drive.
  if (path[0] != '\0' && std::strcmp(path + 1, ":\\..") == 0) {
    path[2] = '\0';
    return;
  }
  std::size_t r = 0;
  std::size_t w = 0;
  // In "C:\A\..\B" the step at r = 4 takes w back to 2 and r on to 7, which gives "C:\B".
  while (path[r] != '\0') {
    if (path[r] == '\\' && path[r + 1] == '.' && path[r + 2] == '.') {
      std::size_t s = w;
      if (w > 0) {
        do {
          --s;
        } while (s > 0 && path[s] != '\\');
      }
      const char* from = path + s;
      // A component that is itself a "." or ".." step stays in place.
      bool keep = std::strncmp(from, ".\\", 2) == 0 || std::strncmp(from, "..\\", 3) == 0 ||
                  std::strncmp(from, "\\.\\", 3) == 0 || std::strncmp(from, "\\..\\", 4) == 0;
      if (!keep) {
        w = s;
        r += 3;
        continue;
      }
    }
    path[w++] = path[r++];
  }
  path[w] = '\0';
}

}  // namespace comdrive
