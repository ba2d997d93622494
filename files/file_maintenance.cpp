#include "files/file_maintenance.h"

#include <cerrno>
#include <cstring>

namespace comdrive {

std::uint16_t FileMaintenance::Outcome(bool done, int reason) {
  errno = reason;
  return Outcome(done);
}

std::uint16_t FileMaintenance::Outcome(bool done) {
  lastError = done ? 0 : (errno != 0 ? errno : EPERM);
  return done ? 1 : 0;
}

std::uint16_t FileMaintenance::MakeDir(const char* name) {
  errno = 0;
  if (drives_.PathTooLong || !AppendPath(drives_.WorkPath, name)) return Outcome(false, ENAMETOOLONG);
  return Outcome(fs_.MakeDirectory(drives_.WorkPath));
}

std::uint16_t FileMaintenance::RemoveFile(const char* name) {
  errno = 0;
  if (drives_.PathTooLong || !AppendPath(drives_.WorkPath, name)) return Outcome(false, ENAMETOOLONG);
  return Outcome(fs_.RemoveFile(drives_.WorkPath));
}

std::uint16_t FileMaintenance::RenameFile(const char* oldName, const char* newName) {
  // Both names are taken relative to the working path as it was.
  char oldPath[kPathSize];
  std::memcpy(oldPath, drives_.WorkPath, kPathSize);
  errno = 0;
  if (drives_.PathTooLong) return Outcome(false, ENAMETOOLONG);
  bool oldFits = AppendPath(oldPath, oldName);
  if (!AppendPath(drives_.WorkPath, newName) || !oldFits) return Outcome(false, ENAMETOOLONG);
  return Outcome(fs_.RenameFile(oldPath, drives_.WorkPath));
}

}  // namespace comdrive
