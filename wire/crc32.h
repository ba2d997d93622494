// CRC-32 (the polynomial of zip, PNG and Ethernet) of file data, for the
// checks a copy makes after its last byte: the frame's 8-bit sum cannot
// see two errors that cancel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace comdrive {

// The CRC of `size` more bytes after those that gave `crc` (0 to start).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace comdrive
