#include "files/file_maintenance.h"

#include <cstring>

namespace comdrive {

std::uint16_t FileMaintenance::MakeDir(const char* name) {
  if (!AppendPath(drives_.WorkPath, name)) return 0;
  return fs_.MakeDirectory(drives_.WorkPath) ? 1 : 0;
}

std::uint16_t FileMaintenance::RemoveFile(const char* name) {
  if (!AppendPath(drives_.WorkPath, name)) return 0;
  return fs_.RemoveFile(drives_.WorkPath) ? 1 : 0;
}

std::uint16_t FileMaintenance::RenameFile(const char* oldName, const char* newName) {
  // Both names are taken relative to the working path as it was.
  char oldPath[kPathSize];
  std::memcpy(oldPath, drives_.WorkPath, kPathSize);
  bool oldFits = AppendPath(oldPath, oldName);
  if (!AppendPath(drives_.WorkPath, newName) || !oldFits) return 0;
  return fs_.RenameFile(oldPath, drives_.WorkPath) ? 1 : 0;
}

}  // namespace comdrive
