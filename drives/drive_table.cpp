/*
 * Keeps two kinds of path text in step: a root and current directory per drive slot, and one
 * working path shared by all requests. InitDrives must run first; SelectDrive then copies a slot's
 * current directory into the working path, which later calls extend, and ChangeDir can store the
 * result back in the slot. An overflow while changing path or directory sets a flag that blocks
 * further names until the path is set afresh.
 */
#include "drives/drive_table.h"

#include <cstdio>
#include <cstring>

namespace comdrive {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Letters take the first slots and root paths the next, up to the first null: "CD" and one path
// fill slots 0 to 2, and 3 to 5 stay "?:". hostRoot keeps the setup's pointer, so that string must
// outlive the table.
void DriveTable::InitDrives() {
  const char* letter = setup_.DriveLetters != nullptr ? setup_.DriveLetters : "";
  int pathsTaken = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    char* root = slots_[i].root;
    std::strcpy(root, "?:");
    slots_[i].hostRoot = nullptr;
    slots_[i].served = false;
    if (*letter != '\0') {
      root[0] = UpperAscii(*letter++);
      slots_[i].served = true;
    } else if (pathsTaken < kDriveCount && setup_.RootPaths[pathsTaken] != nullptr) {
      const char* path = setup_.RootPaths[pathsTaken++];
      // A root past the longest is not served; the command line refuses
      // such a root before we get here.
      if (std::strlen(path) <= kMaxRootLength) {
        slots_[i].hostRoot = path;
        slots_[i].served = true;
        std::strcpy(root, path);
        for (char* c = root; *c != '\0'; ++c) *c = UpperAscii(*c);
      }
    }
    std::strcpy(slots_[i].currentDir, root);
    const char* readOnly = setup_.ReadOnlyDrives != nullptr ? setup_.ReadOnlyDrives : "";
    bool lettered = slots_[i].served && slots_[i].hostRoot == nullptr;
    // A root path is matched by its slot digit alone, even if its text begins with a listed
    // letter.
    slots_[i].readOnly = slots_[i].served && ((lettered && std::strchr(readOnly, root[0]) != nullptr) ||
                                            std::strchr(readOnly, static_cast<char>('0' + i)) != nullptr);
  }
}

bool DriveTable::SelectDrive(std::uint32_t index) {
  pathTooLong_ = false;
  if (index < kDriveCount) {
    currentDrive_ = index;
    std::strcpy(workPath_, slots_[index].currentDir);
    return true;
  }
  // The current drive stays as it was; only the working path is emptied.
  workPath_[0] = '\0';
  return false;
}

bool DriveTable::ChangePath(const char* name) {
  if (std::strcmp(name, "\\") == 0) {
    pathTooLong_ = false;
    if (workPath_[0] != '\0' && workPath_[1] == ':') {
      workPath_[2] = '\\';
      workPath_[3] = '\0';
    } else {
      std::strcpy(workPath_, "\\");
    }
    return true;
  }
  // Tested after "\", which can still recover the path, but before ".", which fails too while the
  // flag is set.
  if (pathTooLong_) return false;
  if (std::strcmp(name, ".") == 0) return true;
  if (!AppendPath(workPath_, name)) {
    pathTooLong_ = true;
    return false;
  }
  NormalizePath(workPath_);
  return true;
}

bool DriveTable::ChangeDir(const char* name) {
  DriveSlot& slot = slots_[currentDrive_];
  if (std::strcmp(name, "\\") == 0) {
    std::strcpy(slot.currentDir, slot.root);
    return true;
  }
  // A name that would not fit changes nothing: storing the shorter path
  // would set a directory the client never asked for.
  if (pathTooLong_) return false;
  if (std::strcmp(name, ".") != 0 && !AppendPath(workPath_, name)) {
    pathTooLong_ = true;
    return false;
  }
  NormalizePath(workPath_);
  // Steps are resolved first, so ".." cannot hide behind a matching prefix. Outside the root the
  // slot keeps its old directory, yet the working path has moved and the call still succeeds.
  if (IsUnderRoot(workPath_, currentDrive_)) std::strcpy(slot.currentDir, workPath_);
  return true;
}

std::int32_t DriveTable::DriveDir(char* out, std::uint32_t index) const {
  if (index >= kDriveCount) {
    out[0] = '\0';
    return 1;
  }
  std::strcpy(out, slots_[index].currentDir);
  // Counts the closing zero: "C:\GAMES" gives 9.
  return static_cast<std::int32_t>(std::strlen(out)) + 1;
}

bool DriveTable::IsUnderRoot(const char* path, std::uint32_t index) const {
  if (index >= kDriveCount) return false;
  const char* root = slots_[index].root;
  return std::strncmp(path, root, std::strlen(root)) == 0;
}

// Unlike ChangePath, a name that does not fit leaves the flag alone, so a shorter one can still
// succeed.
bool DriveTable::ComposeWorkPath(const char* name) { return !pathTooLong_ && AppendPath(workPath_, name); }

ComposedPath DriveTable::Composed(const char* name) const {
  ComposedPath path;
  std::memcpy(path.text, workPath_, kPathSize);
  path.fits = !pathTooLong_ && AppendPath(path.text, name);
  return path;
}

void DriveTable::SetWorkPath(const char* path) {
  std::snprintf(workPath_, sizeof workPath_, "%s", path);
  pathTooLong_ = false;
}

}  // namespace comdrive
