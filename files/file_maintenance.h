// Requests that change a served drive without opening a file.
#pragma once

#include <cstdint>

#include "drives/drive_table.h"
#include "files/host_file_system.h"

namespace comdrive {

// Each operation composes its path on WorkPath and leaves it there, so the
// log line shows the path that was used.
class FileMaintenance {
 public:
  FileMaintenance(DriveTable& drives, HostFileSystem& fs) : drives_(drives), fs_(fs) {}

  // 1 when the directory was made.
  std::uint16_t MakeDir(const char* name);
  std::uint16_t RemoveFile(const char* name);
  std::uint16_t RenameFile(const char* oldName, const char* newName);

  // Why the last operation failed, as an errno value; 0 after a success.
  int lastError = 0;

 private:
  std::uint16_t Outcome(bool done);
  std::uint16_t Outcome(bool done, int reason);

  DriveTable& drives_;
  HostFileSystem& fs_;
};

}  // namespace comdrive
