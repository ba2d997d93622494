#include "files/dir_listing.h"

#include <cstring>

#include "drives/names.h"
#include "wire/short_name.h"

namespace comdrive {

bool DirListing::MatchAttributes(std::uint8_t attribute, std::uint8_t mask) {
  return (attribute & 0x02) == 0 && (attribute & 0x10) == (mask & 0x10);
}

// Without regard to ASCII case: a DOS client upper-cases every pattern it
// sends, and a host's names are mostly lower case (readme.txt is a valid
// short name, listed as it is).
bool DirListing::MatchPattern(const std::uint8_t* name, const std::uint8_t* pattern, const CodePage* page) {
  auto upper = [page](std::uint8_t c) {
    return page != nullptr ? page->Upper(c) : static_cast<std::uint8_t>(UpperAscii(static_cast<char>(c)));
  };
  for (int i = 0; i < kPackedNameSize; ++i) {
    std::uint8_t a = upper(name[i]);
    std::uint8_t b = upper(pattern[i]);
    if (a == b || a == '*' || b == '*') continue;
    if ((a == '?' && b != ' ') || (b == '?' && a != ' ')) continue;
    return false;
  }
  return true;
}

DirEntryFields DirListing::EntryOf(const ServedEntry& served) {
  const HostEntry& h = served.host;
  DirEntryFields e;
  PackName(e.name, served.listed.c_str());
  tree_.FatStamp(h.modified, e.date, e.time);
  e.attribute = ServedTree::Attributes(h);
  // A directory has no size of its own on FAT (nor on Windows); the block
  // size a POSIX system reports is no size of its content. A file of 4 GiB
  // or more shows the largest size a DOS client holds, never the remainder
  // of its low 32 bits (it cannot be opened).
  e.size = h.kind == EntryKind::Directory ? 0
           : h.size > 0xFFFFFFFFu       ? 0xFFFFFFFFu
                                        : static_cast<std::uint32_t>(h.size);
  return e;
}

void DirListing::EndEntries() {
  if (searching_) tree_.EndSearch();
  searching_ = false;
  current_ = nullptr;
}

bool DirListing::FirstEntry(const char* dirPath, DirEntryFields& entry, std::size_t from) {
  EndEntries();
  const ServedEntry* served = tree_.StartSearch(dirPath, from);
  current_ = served;
  searching_ = served != nullptr;
  if (served != nullptr) entry = EntryOf(*served);
  return served != nullptr;
}

bool DirListing::NextEntry(DirEntryFields& entry) {
  const ServedEntry* served = searching_ ? tree_.NextSearch() : nullptr;
  current_ = served;
  if (served == nullptr) {
    EndEntries();  // the tree closed it at its end
    return false;
  }
  entry = EntryOf(*served);
  return true;
}

std::int32_t DirListing::ListDirectory(std::uint8_t* out, std::int32_t budget, const std::uint8_t* pattern,
                                       std::uint8_t mask, std::uint32_t* position) {
  std::uint32_t from = position != nullptr ? *position : 0;
  if (position != nullptr) *position = kListEnd;
  std::int32_t n = budget / kDirEntrySize;
  std::int32_t count = 0;
  const char* work = drives_.WorkPath();
  std::size_t end = std::strlen(work);
  // A path within four characters of its limit lists nothing, as clients
  // have always been answered, nor does a path a CPRS could not carry
  // further.
  if (end + 4 >= kPathSize || drives_.PathTooLong() || from == kListEnd) return 0;
  if (n == 0) {
    if (position != nullptr) *position = from;  // no room: nothing taken
    return 0;
  }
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
  DirEntryFields entry;
  bool more = FirstEntry(work, entry, from);
  while (count < n && more) {
    // The reserved bytes go out as zeros, never as what the buffer held
    // from an earlier reply. An entry not shown leaves just its name in the
    // place the next one shown takes.
    bool shown = MatchAttributes(entry.attribute, mask) && MatchPattern(entry.name, pattern, &tree_.Page());
    if (!shown) {
      DirEntryFields nameOnly;
      std::memcpy(nameOnly.name, entry.name, kPackedNameSize);
      entry = nameOnly;
    }
    EncodeDirEntry(entry, out + count * kDirEntrySize);
    if (shown) ++count;
    // Full: the next listing goes on behind the last entry shown.
    if (count == n && position != nullptr) {
      *position = static_cast<std::uint32_t>(tree_.SearchPosition());
      break;
    }
    more = NextEntry(entry);
  }
  // Every request starts its own search: none is left holding its folder
  // open until the next.
  EndEntries();
  return count * kDirEntrySize;
}

std::int32_t DirListing::ListWithHostNames(std::uint8_t* out, std::int32_t budget, const std::uint8_t* pattern,
                                          std::uint8_t mask, std::uint32_t& position, std::int32_t& count) {
  count = 0;
  std::uint32_t from = position;
  position = kListEnd;
  const char* work = drives_.WorkPath();
  std::size_t end = std::strlen(work);
  if (end + 4 >= kPathSize || drives_.PathTooLong() || from == kListEnd || budget < 0) return 0;
  std::int32_t used = 0;
  // One entry and its host name, where they fit.
  auto put = [&](const DirEntryFields& entry, const std::string& host) {
    std::size_t n = host.size() < 255 ? host.size() : 255;
    std::int32_t size = kDirEntrySize + 1 + static_cast<std::int32_t>(n);
    if (used + size > budget) return false;
    EncodeDirEntry(entry, out + used);
    out[used + kDirEntrySize] = static_cast<std::uint8_t>(n);
    std::memcpy(out + used + kDirEntrySize + 1, host.data(), n);
    used += size;
    ++count;
    return true;
  };
  if (end == 2 && work[1] == ':' && (mask & 0x10) != 0 && from == 0) {
    DirEntryFields dot;
    std::memcpy(dot.name, ".          ", kPackedNameSize);
    dot.attribute = 0x10;
    dot.time = 0xFFFF;
    dot.date = 0xFFFF;
    if (!put(dot, ".")) {
      position = from;
      return 0;
    }
  }
  DirEntryFields entry;
  std::size_t at = from;  // where the entry in hand came from
  bool more = FirstEntry(work, entry, from);
  while (more) {
    if (MatchAttributes(entry.attribute, mask) && MatchPattern(entry.name, pattern, &tree_.Page()) &&
        !put(entry, current_->host.name)) {
      position = static_cast<std::uint32_t>(at);
      break;
    }
    at = tree_.SearchPosition();
    more = NextEntry(entry);
  }
  EndEntries();
  return used;
}

bool DirListing::DriveExists(std::uint32_t index) {
  if (index >= kDriveCount) return false;
  DirEntryFields entry;
  bool exists = FirstEntry(drives_.Slot(index).root, entry);
  EndEntries();
  return exists;
}

}  // namespace comdrive
