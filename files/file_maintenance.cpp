/*
 * Appends the names it is given to the working path and hands the full paths to the served tree,
 * whose result comes back unchanged. The append is made in the working path itself, so another
 * call without resetting it would build on the earlier name. A path that does not fit gives
 * NameTooLong before the tree is reached.
 */
#include "files/file_maintenance.h"

#include <cstring>

namespace comdrive {

FsResult FileMaintenance::MakeDir(const char* name) {
  if (drives_.PathTooLong || !AppendPath(drives_.WorkPath, name)) return FsFailed(FsFailure::NameTooLong);
  return tree_.MakeDirectory(drives_.WorkPath);
}

FsResult FileMaintenance::RemoveFile(const char* name) {
  if (drives_.PathTooLong || !AppendPath(drives_.WorkPath, name)) return FsFailed(FsFailure::NameTooLong);
  return tree_.RemoveFile(drives_.WorkPath);
}

template <class Operation>
FsResult FileMaintenance::TwoNames(const char* first, const char* second, Operation operation) {
  // Both names are taken relative to the working path as it was.
  char firstPath[kPathSize];
  std::memcpy(firstPath, drives_.WorkPath, kPathSize);
  if (drives_.PathTooLong) return FsFailed(FsFailure::NameTooLong);
  bool firstFits = AppendPath(firstPath, first);
  // The second append runs even when the first did not fit, so the working path takes the second
  // name wherever that fits.
  if (!AppendPath(drives_.WorkPath, second) || !firstFits) return FsFailed(FsFailure::NameTooLong);
  return operation(firstPath, drives_.WorkPath);
}

FsResult FileMaintenance::RenameFile(const char* oldName, const char* newName) {
  return TwoNames(oldName, newName, [&](const char* a, const char* b) { return tree_.RenameFile(a, b); });
}

FsResult FileMaintenance::ReplaceFile(const char* fromName, const char* toName,
                                           const ServedTree::FileCheck* check) {
  return TwoNames(fromName, toName, [&](const char* a, const char* b) { return tree_.ReplaceFile(a, b, check); });
}

}  // namespace comdrive
