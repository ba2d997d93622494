// A listing's 32-byte FAT directory entries, and the date stamp a CLOS
// carries, as they go over the line.
#pragma once

#include <cstdint>

namespace comdrive {

constexpr int kDirEntrySize = 32;

// Offsets inside one 32-byte entry.
enum DirEntryField : int {
  kEntryName = 0,
  kEntryAttribute = 11,
  kEntryTime = 22,
  kEntryDate = 24,
  kEntrySize = 28,
};

struct DirEntryFields {
  std::uint8_t name[11] = {};  // packed: base and extension, blank-padded
  std::uint8_t attribute = 0;
  std::uint16_t time = 0;  // FAT time
  std::uint16_t date = 0;  // FAT date
  std::uint32_t size = 0;
};

// Writes all 32 bytes; the reserved ones are zeros.
void EncodeDirEntry(const DirEntryFields& fields, std::uint8_t* out);
DirEntryFields DecodeDirEntry(const std::uint8_t* in);

// The CLOS stamp: two little-endian words, the more significant first, a
// FAT date over a FAT time. All bits set means no stamp.
void EncodeStamp(std::uint16_t fatDate, std::uint16_t fatTime, std::uint8_t* out);
void EncodeNoStamp(std::uint8_t* out);
// False when the bytes say there is no stamp.
bool DecodeStamp(const std::uint8_t* in, std::uint16_t& fatDate, std::uint16_t& fatTime);

}  // namespace comdrive
