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

  // Each returns its outcome, with the reason of a failure.
  FsResult MakeDir(const char* name);
  FsResult RemoveFile(const char* name);
  FsResult RenameFile(const char* oldName, const char* newName);
  // The finished file `fromName` takes the place of the existing `toName`.
  FsResult ReplaceFile(const char* fromName, const char* toName, const ServedTree::FileCheck* check);

 private:
  template <class Operation>
  FsResult TwoNames(const char* first, const char* second, Operation operation);

  DriveTable& drives_;
  ServedTree& tree_;
};

}  // namespace comdrive
