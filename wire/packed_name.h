// The 8.3 name field of the wire, as both ends of the line use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comdrive {

// A PackedName is 11 bytes in the 8.3 layout of a FAT directory entry:
// name part at 0..7, extension at 8..10, blank padded, no dot, no terminator.
constexpr int kPackedNameSize = 11;

// Room for the dotted form of a PackedName (at most 12 characters).
constexpr std::size_t kNameBufSize = 20;

// Turns a PackedName into a dotted name. out needs kNameBufSize bytes.
void UnpackName(const std::uint8_t* packed, char* out);

// Turns a name found on disk into a PackedName (11 bytes, no terminator).
void PackName(std::uint8_t* out, const char* name);

}  // namespace comdrive
