#include "files/dir_listing.h"

#include <cstring>

#include "drives/names.h"
#include "wire/short_name.h"

namespace comdrive {

std::uint16_t DirListing::MatchAttributes(std::uint8_t attribute, std::uint8_t mask) {
  return (attribute & 0x02) == 0 && (attribute & 0x10) == (mask & 0x10) ? 1 : 0;
}

// Without regard to ASCII case: a DOS client upper-cases every pattern it
// sends, and a host's names are mostly lower case (readme.txt is a valid
// short name, listed as it is).
std::uint16_t DirListing::MatchPattern(const std::uint8_t* name, const std::uint8_t* pattern, const CodePage* page) {
  auto upper = [page](std::uint8_t c) {
    return page != nullptr ? page->Upper(c) : static_cast<std::uint8_t>(UpperAscii(static_cast<char>(c)));
  };
  for (int i = 0; i < kPackedNameSize; ++i) {
    std::uint8_t a = upper(name[i]);
    std::uint8_t b = upper(pattern[i]);
    if (a == b || a == '*' || b == '*') continue;
    if ((a == '?' && b != ' ') || (b == '?' && a != ' ')) continue;
    return 0;
  }
  return 1;
}

void DirListing::EndFind() {
  if (current_ != nullptr) tree_.EndSearch();
  current_ = nullptr;
}

void DirListing::FillFindRecord(FindRecord& record) {
  const HostEntry& h = current_->host;
  PackName(record.name, current_->listed.c_str());
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  tree_.FatStamp(h.modified, date, time);
  record.time = time;
  record.date = date;
  record.attribute = ServedTree::Attributes(h);
  // A directory has no size of its own on FAT (nor on Windows); the block
  // size a POSIX system reports is no size of its content.
  record.size = h.kind == EntryKind::Directory ? 0 : static_cast<std::uint32_t>(h.size);
}

int DirListing::StartFind(const char* searchText, FindRecord& record, std::size_t from) {
  EndFind();
  current_ = tree_.StartSearch(searchText, from);
  if (current_ == nullptr) return 1;
  FillFindRecord(record);
  return 0;
}

int DirListing::NextFind(FindRecord& record) {
  if (current_ != nullptr) current_ = tree_.NextSearch();
  if (current_ != nullptr) {
    FillFindRecord(record);
    return 0;
  }
  EndFind();  // the tree closed it at its end
  return 1;
}

std::int32_t DirListing::ListDirectory(std::uint8_t* out, std::int32_t budget, const std::uint8_t* pattern,
                                       std::uint8_t mask, std::uint32_t* position) {
  std::uint32_t from = position != nullptr ? *position : 0;
  if (position != nullptr) *position = kListEnd;
  std::int32_t n = budget / kDirEntrySize;
  std::int32_t count = 0;
  char* work = drives_.WorkPath;
  std::size_t end = std::strlen(work);
  // The search text is the path with "\*.*" behind it, whatever the path
  // ends in; one too long for its buffer lists nothing, nor does a path a
  // CPRS could not carry further.
  if (end + 4 >= kPathSize || drives_.PathTooLong || from == kListEnd) return 0;
  if (n == 0) {
    if (position != nullptr) *position = from;  // no room: nothing taken
    return 0;
  }
  std::memcpy(work + end, "\\*.*", 5);
  // A bare drive ("C:") gets a "." entry of its own, as a drive's root has.
  if (end == 2 && work[1] == ':' && n >= 1 && (mask & 0x10) != 0 && from == 0) {
    DirEntryFields dot;
    std::memcpy(dot.name, ".          ", kPackedNameSize);
    dot.attribute = 0x10;
    dot.time = 0xFFFF;
    dot.date = 0xFFFF;
    EncodeDirEntry(dot, out);
    count = 1;
  }
  FindRecord record;
  int done = StartFind(work, record, from);
  while (count < n && done == 0) {
    // The reserved bytes go out as zeros, never as what the buffer held
    // from an earlier reply. An entry not shown leaves just its name in the
    // place the next one shown takes.
    DirEntryFields fields;
    std::memcpy(fields.name, record.name, kPackedNameSize);
    bool shown = MatchAttributes(record.attribute, mask) && MatchPattern(record.name, pattern, &tree_.Page());
    if (shown) {
      fields.attribute = record.attribute;
      fields.time = static_cast<std::uint16_t>(record.time);
      fields.date = static_cast<std::uint16_t>(record.date);
      fields.size = record.size;
    }
    EncodeDirEntry(fields, out + count * kDirEntrySize);
    if (shown) ++count;
    // Full: the next listing goes on behind the last entry shown.
    if (count == n && position != nullptr) {
      *position = static_cast<std::uint32_t>(tree_.SearchPosition());
      break;
    }
    done = NextFind(record);
  }
  // Every request starts its own search: none is left holding its folder
  // open until the next.
  EndFind();
  work[end] = '\0';
  return count * kDirEntrySize;
}

std::uint16_t DirListing::DriveExists(std::uint32_t index) {
  if (index >= kDriveCount) return 0;
  FindRecord record;
  bool exists = StartFind(drives_.slots[index].pattern, record) == 0;
  EndFind();
  return exists ? 1 : 0;
}

}  // namespace comdrive
