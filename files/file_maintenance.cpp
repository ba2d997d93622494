#include "files/file_maintenance.h"

#include <cstring>

namespace comdrive {

std::uint16_t FileMaintenance::Outcome(const FsResult& result) {
  last = result;
  return result.Ok() ? 1 : 0;
}

std::uint16_t FileMaintenance::MakeDir(const char* name) {
  if (drives_.PathTooLong || !AppendPath(drives_.WorkPath, name)) return Outcome(FsFailed(FsFailure::NameTooLong));
  return Outcome(tree_.MakeDirectory(drives_.WorkPath));
}

std::uint16_t FileMaintenance::RemoveFile(const char* name) {
  if (drives_.PathTooLong || !AppendPath(drives_.WorkPath, name)) return Outcome(FsFailed(FsFailure::NameTooLong));
  return Outcome(tree_.RemoveFile(drives_.WorkPath));
}

std::uint16_t FileMaintenance::RenameFile(const char* oldName, const char* newName) {
  // Both names are taken relative to the working path as it was.
  char oldPath[kPathSize];
  std::memcpy(oldPath, drives_.WorkPath, kPathSize);
  if (drives_.PathTooLong) return Outcome(FsFailed(FsFailure::NameTooLong));
  bool oldFits = AppendPath(oldPath, oldName);
  if (!AppendPath(drives_.WorkPath, newName) || !oldFits) return Outcome(FsFailed(FsFailure::NameTooLong));
  return Outcome(tree_.RenameFile(oldPath, drives_.WorkPath));
}

}  // namespace comdrive
