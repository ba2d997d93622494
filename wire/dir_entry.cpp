/*
 * Converts listing entries and CLOS stamps between fields and wire bytes, shifting one byte at a
 * time so that neither host byte order nor struct padding matters. No function checks a buffer's
 * size: an entry takes 32 bytes and a stamp 4.
 */
#include "wire/dir_entry.h"

#include <cstring>

namespace comdrive {

namespace {

void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

void EncodeDirEntry(const DirEntryFields& fields, std::uint8_t* out) {
  std::memset(out, 0, kDirEntrySize);
  std::memcpy(out + kEntryName, fields.name, sizeof fields.name);
  out[kEntryAttribute] = fields.attribute;
  PutLe16(out + kEntryTime, fields.time);
  PutLe16(out + kEntryDate, fields.date);
  // Two words, the low one first: 0x00012345 goes out as 45 23 01 00.
  PutLe16(out + kEntrySize, fields.size);
  PutLe16(out + kEntrySize + 2, fields.size >> 16);
}

DirEntryFields DecodeDirEntry(const std::uint8_t* in) {
  DirEntryFields f;
  std::memcpy(f.name, in + kEntryName, sizeof f.name);
  f.attribute = in[kEntryAttribute];
  f.time = GetLe16(in + kEntryTime);
  f.date = GetLe16(in + kEntryDate);
  f.size = GetLe16(in + kEntrySize) | static_cast<std::uint32_t>(GetLe16(in + kEntrySize + 2)) << 16;
  return f;
}

void EncodeStamp(std::uint16_t fatDate, std::uint16_t fatTime, std::uint8_t* out) {
  PutLe16(out, fatDate);
  PutLe16(out + 2, fatTime);
}

void EncodeNoStamp(std::uint8_t* out) { std::memset(out, 0xFF, 4); }

bool DecodeStamp(const std::uint8_t* in, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  // Tested before anything is stored, so both outputs keep their old values on false. No real date
  // is lost: 0xFFFF would mean month 15.
  if (in[0] == 0xFF && in[1] == 0xFF && in[2] == 0xFF && in[3] == 0xFF) return false;
  fatDate = GetLe16(in);
  fatTime = GetLe16(in + 2);
  return true;
}

}  // namespace comdrive
