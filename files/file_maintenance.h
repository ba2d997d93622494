// Requests that change a served drive without opening a file.
#pragma once

#include "files/served/served_tree.h"

namespace comdrive {

// Each acts on what server paths name ("C:\GAMES\OLD.SAV") and returns its
// outcome, with the reason of a failure.
class FileMaintenance {
 public:
  explicit FileMaintenance(ServedTree& tree) : tree_(tree) {}

  FsResult MakeDir(const char* path) { return tree_.MakeDirectory(path); }
  FsResult RemoveFile(const char* path, std::string* hostName = nullptr) { return tree_.RemoveFile(path, hostName); }
  FsResult RemoveDir(const char* path) { return tree_.RemoveDirectory(path); }
  FsResult RenameFile(const char* oldPath, const char* newPath, std::string* hostName = nullptr) {
    return tree_.RenameFile(oldPath, newPath, hostName);
  }
  // The finished file `fromPath` takes the place of the existing `toPath`.
  FsResult MakeDirByHostName(const char* folderPath, const std::string& hostName) {
    return tree_.MakeDirectoryByHostName(folderPath, hostName);
  }
  FsResult ReplaceByHostName(const char* fromPath, const char* folderPath, const std::string& hostName,
                             const ServedTree::FileCheck* check) {
    return tree_.ReplaceByHostName(fromPath, folderPath, hostName, check);
  }
  FsResult ReplaceFile(const char* fromPath, const char* toPath, const ServedTree::FileCheck* check,
                       std::string* hostName = nullptr) {
    return tree_.ReplaceFile(fromPath, toPath, check, hostName);
  }

 private:
  ServedTree& tree_;
};

}  // namespace comdrive
