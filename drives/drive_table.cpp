#include "drives/drive_table.h"

#include <cstring>

namespace comdrive {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void DriveTable::InitDrives() {
  const char* letter = DriveLetters != nullptr ? DriveLetters : "";
  int pathsTaken = 0;
  for (int i = 0; i < kDriveCount; ++i) {
    char* root = slots[i].root;
    std::strcpy(root, "?:");
    slots[i].hostRoot = nullptr;
    slots[i].served = false;
    if (*letter != '\0') {
      root[0] = UpperAscii(*letter++);
      slots[i].served = true;
    } else if (pathsTaken < kDriveCount && RootPaths[pathsTaken] != nullptr) {
      const char* path = RootPaths[pathsTaken++];
      // A root past the longest is not served; the command line refuses
      // such a root before we get here.
      if (std::strlen(path) <= kMaxRootLength) {
        slots[i].hostRoot = path;
        slots[i].served = true;
        std::strcpy(root, path);
        for (char* c = root; *c != '\0'; ++c) *c = UpperAscii(*c);
      }
    }
    std::strcpy(slots[i].currentDir, root);
    const char* readOnly = ReadOnlyDrives != nullptr ? ReadOnlyDrives : "";
    bool lettered = slots[i].served && slots[i].hostRoot == nullptr;
    slots[i].readOnly = slots[i].served && ((lettered && std::strchr(readOnly, root[0]) != nullptr) ||
                                            std::strchr(readOnly, static_cast<char>('0' + i)) != nullptr);
  }
}

bool DriveTable::SelectDrive(std::uint32_t index) {
  PathTooLong = false;
  if (index < kDriveCount) {
    CurrentDrive = index;
    std::strcpy(WorkPath, slots[index].currentDir);
    return true;
  }
  WorkPath[0] = '\0';
  return false;
}

bool DriveTable::ChangePath(const char* name) {
  if (std::strcmp(name, "\\") == 0) {
    PathTooLong = false;
    if (WorkPath[0] != '\0' && WorkPath[1] == ':') {
      WorkPath[2] = '\\';
      WorkPath[3] = '\0';
    } else {
      std::strcpy(WorkPath, "\\");
    }
    return true;
  }
  if (PathTooLong) return false;
  if (std::strcmp(name, ".") == 0) return true;
  if (!AppendPath(WorkPath, name)) {
    PathTooLong = true;
    return false;
  }
  NormalizePath(WorkPath);
  return true;
}

bool DriveTable::ChangeDir(const char* name) {
  DriveSlot& slot = slots[CurrentDrive];
  if (std::strcmp(name, "\\") == 0) {
    std::strcpy(slot.currentDir, slot.root);
    return true;
  }
  // A name that would not fit changes nothing: storing the shorter path
  // would set a directory the client never asked for.
  if (PathTooLong) return false;
  if (std::strcmp(name, ".") != 0 && !AppendPath(WorkPath, name)) {
    PathTooLong = true;
    return false;
  }
  NormalizePath(WorkPath);
  if (IsUnderRoot(WorkPath, CurrentDrive)) std::strcpy(slot.currentDir, WorkPath);
  return true;
}

std::int32_t DriveTable::DriveDir(char* out, std::uint32_t index) const {
  if (index >= kDriveCount) {
    out[0] = '\0';
    return 1;
  }
  std::strcpy(out, slots[index].currentDir);
  return static_cast<std::int32_t>(std::strlen(out)) + 1;
}

bool DriveTable::IsUnderRoot(const char* path, std::uint32_t index) const {
  if (index >= kDriveCount) return false;
  const char* root = slots[index].root;
  return std::strncmp(path, root, std::strlen(root)) == 0;
}

bool DriveTable::ComposeWorkPath(const char* name) { return !PathTooLong && AppendPath(WorkPath, name); }

}  // namespace comdrive
