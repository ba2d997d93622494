/*
 * Computes CRC-32 from tables built at compile time, eight bytes per step and then one at a time
 * for the rest. A result can be passed back in to continue over the next block.
 */
#include "wire/crc32.h"

#include <array>

namespace comdrive {

namespace {

// Eight tables, so that eight bytes are taken per step (the "slicing"
// method): the check costs little beside moving the bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    // Table k holds the effect of a byte followed by k zero bytes, each derived from the table
    // before.
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  // Undoes the inversion at the return, which is what lets calls chain; zero starts a new sum.
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // Built by shifts, so the host's byte order does not matter.
    std::uint32_t low = crc ^ (static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                               static_cast<std::uint32_t>(data[i + 2]) << 16 |
                               static_cast<std::uint32_t>(data[i + 3]) << 24);
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][data[i + 4]] ^ kTables[2][data[i + 5]] ^ kTables[1][data[i + 6]] ^
          kTables[0][data[i + 7]];
  }
  // With 20 bytes, two steps take 16 and this takes 4.
  for (; i < size; ++i) crc = kTables[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace comdrive
