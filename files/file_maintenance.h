// Requests that change a served drive without opening a file.
#pragma once

#include <cstdint>

#include "drives/drive_table.h"
#include "files/served/served_tree.h"

namespace comdrive {

// Each operation composes its path on WorkPath and leaves it there, so the
// log line shows the path that was used.
class FileMaintenance {
 public:
  FileMaintenance(DriveTable& drives, ServedTree& tree) : drives_(drives), tree_(tree) {}

  // 1 when the directory was made.
  std::uint16_t MakeDir(const char* name);
  std::uint16_t RemoveFile(const char* name);
  std::uint16_t RenameFile(const char* oldName, const char* newName);
  // The finished file `fromName` takes the place of the existing `toName`.
  std::uint16_t ReplaceFile(const char* fromName, const char* toName, const ServedTree::FileCheck* check);

  // The outcome of the last operation, with its reason.
  FsResult last;

 private:
  std::uint16_t Outcome(const FsResult& result);
  template <class Operation>
  std::uint16_t TwoNames(const char* first, const char* second, Operation operation);

  DriveTable& drives_;
  ServedTree& tree_;
};

}  // namespace comdrive
