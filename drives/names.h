// Path composition and the rules for new names. Texts only: nothing here
// touches the file system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/packed_name.h"

namespace comdrive {

// Every path of the server lives in a buffer of this size (511 characters
// and the terminating zero).
constexpr std::size_t kPathSize = 512;

// Appends name to path with one backslash between them. Returns false, and
// leaves the path as it was, when the result would not fit in `capacity`
// bytes: a path is refused whole, never cut into another valid one.
bool AppendPath(char* path, const char* name, std::size_t capacity = kPathSize);

// The first character of `name` that a DOS short name cannot hold
// (\ / : * ? " < > | + , ; = [ ] and control bytes), or 0 when there is
// none. A new entry (CREA, MDIR, RNAM's new name) is never made under such
// a name: no DOS program could reach it.
char ForbiddenInNewName(const char* name);
// The first byte of a new name's packed field that no DOS name can hold: a
// control byte anywhere in the field (a NUL too, which would otherwise cut
// the name short and make another), else what ForbiddenInNewName finds in
// the name unpacked from it; -1 when there is none.
int ForbiddenInNewField(const std::uint8_t* packed, const char* name);

// Folds "\.." steps out of a path in place.
void NormalizePath(char* path);

}  // namespace comdrive
