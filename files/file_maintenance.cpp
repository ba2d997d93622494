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

template <class Operation>
std::uint16_t FileMaintenance::TwoNames(const char* first, const char* second, Operation operation) {
  // Both names are taken relative to the working path as it was.
  char firstPath[kPathSize];
  std::memcpy(firstPath, drives_.WorkPath, kPathSize);
  if (drives_.PathTooLong) return Outcome(FsFailed(FsFailure::NameTooLong));
  bool firstFits = AppendPath(firstPath, first);
  if (!AppendPath(drives_.WorkPath, second) || !firstFits) return Outcome(FsFailed(FsFailure::NameTooLong));
  return Outcome(operation(firstPath, drives_.WorkPath));
}

std::uint16_t FileMaintenance::RenameFile(const char* oldName, const char* newName) {
  return TwoNames(oldName, newName, [&](const char* a, const char* b) { return tree_.RenameFile(a, b); });
}

std::uint16_t FileMaintenance::ReplaceFile(const char* fromName, const char* toName,
                                           const ServedTree::FileCheck* check) {
  return TwoNames(fromName, toName, [&](const char* a, const char* b) { return tree_.ReplaceFile(a, b, check); });
}

}  // namespace comdrive
