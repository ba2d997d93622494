// Short 8.3 names for every entry of a served directory: a name that is a
// valid short name is listed as it is; any other gets an alias made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wire/short_name.h"

namespace comdrive {

// A short name and its terminator fit in this many bytes.
constexpr std::size_t kShortNameSize = 13;

// The alias of `name`: upper case, a valid short name, made of the name's
// first valid characters, "~", three characters of a hash of the whole name,
// and the first valid characters of its last extension ("LongFileName.html"
// gives "LONG~xxx.HTM"). It depends on the name alone, so it stays the same
// across listings and restarts; `round` 1, 2, ... give other forms for when
// round 0 collides with a sibling.
std::string MakeAlias(const std::string& name, int round);

// The alias of `name` for when every hashed form collides (a folder of tens
// of thousands of names with one stem): its first valid characters, "~" and
// `number` in base 32, the stem shortened as the number grows. Distinct
// numbers give distinct aliases for the same stem and extension.
std::string MakeCountedAlias(const std::string& name, std::uint32_t number);

// True for a name DOS takes for a device whatever its extension or case:
// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, CLOCK$. A client that asks for
// it reaches its own device, so such a host name is listed under an alias.
bool IsDeviceName(const std::string& name);

}  // namespace comdrive
