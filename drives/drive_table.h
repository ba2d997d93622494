// The six served drives, their current directories, and the link's working
// path. Texts only: the file system is never consulted here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drives/names.h"

namespace comdrive {

constexpr int kDriveCount = 6;
constexpr std::size_t kRootSize = 128;
// The longest root a drive takes: 123 characters, as clients have always
// been served.
constexpr std::size_t kMaxRootLength = kRootSize - 5;

// One drive: everything the table knows of it.
struct DriveSlot {
  char root[kRootSize] = "";  // "C:", an upper-cased root path, or "?:" (set by InitDrives)
  // The -r path as the user gave it (root is its upper-cased form),
  // nullptr for a letter's folder or an unused slot.
  const char* hostRoot = nullptr;
  bool served = false;  // the slot lends a folder (its root is no "?:" placeholder)
  bool readOnly = false;  // lent for reading only
  char currentDir[kPathSize] = "";
};

class DriveTable {
 public:
  DriveTable() = default;
  DriveTable(const DriveTable&) = delete;
  DriveTable& operator=(const DriveTable&) = delete;

  // Rebuilds all six slots from DriveLetters and RootPaths; every current
  // directory goes back to its root. CurrentDrive and WorkPath survive.
  void InitDrives();
  bool SelectDrive(std::uint32_t index);
  // False only when the path would pass its size (PathTooLong is then set).
  bool ChangePath(const char* name);
  bool ChangeDir(const char* name);
  std::int32_t DriveDir(char* out, std::uint32_t index) const;
  bool IsUnderRoot(const char* path, std::uint32_t index) const;
  // A request's name composed onto WorkPath, which then names what the
  // request acts on (and stays so until the next SPRS or CPRS sets it).
  // False, WorkPath as it was, when the path would pass its size or a
  // CPRS already carried it too far.
  bool ComposeWorkPath(const char* name);

  // Inputs, set by the command line before the link starts.
  const char* DriveLetters = "CDEFGH";
  const char* RootPaths[kDriveCount] = {};
  // The drives lent for reading only: -d letters, and digits 0-5 for the
  // slots (a -r root has no letter of its own).
  const char* ReadOnlyDrives = "";

  DriveSlot slots[kDriveCount];
  std::uint32_t CurrentDrive = 0;
  char WorkPath[kPathSize] = "";
  // Set when a CPRS or CDIR would have carried WorkPath past its 511
  // characters: every name request fails until an SPRS (or a CPRS to the
  // root) sets the path afresh, so nothing is made one level up.
  bool PathTooLong = false;
};

}  // namespace comdrive
