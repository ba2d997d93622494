// Directory listings as 32-byte FAT directory entries, and the test whether
// a served drive holds anything.
#pragma once

#include <cstdint>

#include "drives/drive_table.h"
#include "files/served/served_tree.h"
#include "wire/code_page.h"
#include "wire/dir_entry.h"

namespace comdrive {

struct FindRecord {
  std::uint8_t attribute = 0;
  std::uint32_t time = 0;  // FAT time in the low 16 bits
  std::uint32_t date = 0;  // FAT date in the low 16 bits
  std::uint32_t size = 0;
  std::uint8_t name[11] = {};
};

class DirListing {
 public:
  DirListing(DriveTable& drives, ServedTree& tree) : drives_(drives), tree_(tree) {}

  // The entries of the working path that match, as many as `budget` bytes
  // hold. With `position`: from that place of the folder's search on, and
  // it is left where the next listing would go on (kListEnd: nothing left).
  std::int32_t ListDirectory(std::uint8_t* out, std::int32_t budget, const std::uint8_t* pattern, std::uint8_t mask,
                             std::uint32_t* position = nullptr);
  static constexpr std::uint32_t kListEnd = 0xFFFFFFFF;
  std::uint16_t DriveExists(std::uint32_t index);

  static std::uint16_t MatchAttributes(std::uint8_t attribute, std::uint8_t mask);
  // Position by position, without regard to case as DOS upper-cases names
  // in the client's code page (`page`; ASCII letters alone without one).
  static std::uint16_t MatchPattern(const std::uint8_t* name, const std::uint8_t* pattern,
                                    const CodePage* page = nullptr);

  int StartFind(const char* searchText, FindRecord& record, std::size_t from = 0);
  int NextFind(FindRecord& record);
  void EndFind();
  void FillFindRecord(FindRecord& record);

 private:
  DriveTable& drives_;
  ServedTree& tree_;
  const ServedEntry* current_ = nullptr;  // the entry of the search under way
};

}  // namespace comdrive
