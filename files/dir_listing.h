// Directory listings as 32-byte FAT directory entries, and the test whether
// a served drive holds anything.
#pragma once

#include <cstdint>

#include "drives/drive_table.h"
#include "files/served/served_tree.h"
#include "wire/code_page.h"
#include "wire/dir_entry.h"

namespace comdrive {

class DirListing {
 public:
  DirListing(DriveTable& drives, ServedTree& tree) : drives_(drives), tree_(tree) {}

  // The entries of the working path that match, as many as `budget` bytes
  // hold. With `position`: from that place of the folder's search on, and
  // it is left where the next listing would go on (kListEnd: nothing left).
  std::int32_t ListDirectory(std::uint8_t* out, std::int32_t budget, const std::uint8_t* pattern, std::uint8_t mask,
                             std::uint32_t* position = nullptr);
  static constexpr std::uint32_t kListEnd = 0xFFFFFFFF;
  // The same from `position` on, each entry followed by its name as the
  // host holds it (UTF-8): a byte of its length, then the name. As many
  // whole entries as `budget` bytes hold; `position` is left at the first
  // that did not fit (kListEnd: none left).
  std::int32_t ListWithHostNames(std::uint8_t* out, std::int32_t budget, const std::uint8_t* pattern,
                                 std::uint8_t mask, std::uint32_t& position, std::int32_t& count);
  // The drive's root can be listed.
  bool DriveExists(std::uint32_t index);

  static bool MatchAttributes(std::uint8_t attribute, std::uint8_t mask);
  // Position by position, without regard to case as DOS upper-cases names
  // in the client's code page (`page`; ASCII letters alone without one).
  static bool MatchPattern(const std::uint8_t* name, const std::uint8_t* pattern, const CodePage* page = nullptr);

  // The entries of the directory a server path names, each as its listing
  // entry: the first (from `from` on), then the next; false when there is
  // none (the search is then over).
  bool FirstEntry(const char* dirPath, DirEntryFields& entry, std::size_t from = 0);
  bool NextEntry(DirEntryFields& entry);
  void EndEntries();

 private:
  // What a listing shows of a served entry.
  DirEntryFields EntryOf(const ServedEntry& served);

  DriveTable& drives_;
  ServedTree& tree_;
  bool searching_ = false;
  const ServedEntry* current_ = nullptr;  // the entry last given, while the search lasts
};

}  // namespace comdrive
