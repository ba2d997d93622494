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

// What the command line lends, set before the link starts.
struct DriveSetup {
  const char* DriveLetters = "CDEFGH";
  const char* RootPaths[kDriveCount] = {};
  // The drives lent for reading only: -d letters, and digits 0-5 for the
  // slots (a -r root has no letter of its own).
  const char* ReadOnlyDrives = "";
};

// A path composed onto the working path, the working path unchanged;
// `fits` is false when it would pass its size or the working path already
// has.
struct ComposedPath {
  char text[kPathSize] = "";
  bool fits = false;
};

class DriveTable {
 public:
  DriveTable() = default;
  DriveTable(const DriveTable&) = delete;
  DriveTable& operator=(const DriveTable&) = delete;

  void SetUp(const DriveSetup& setup) { setup_ = setup; }
  const DriveSetup& Setup() const { return setup_; }

  // Rebuilds all six slots from the setup; every current directory goes
  // back to its root. CurrentDrive and WorkPath survive.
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
  // WorkPath with its . and .. steps resolved, as an OPEN for reading
  // leaves it.
  void NormalizeWorkPath() { NormalizePath(workPath_); }
  ComposedPath Composed(const char* name) const;
  // Sets WorkPath whole, as an SPRS and CPRS would have led to it.
  void SetWorkPath(const char* path);

  const DriveSlot& Slot(std::uint32_t index) const { return slots_[index < kDriveCount ? index : 0]; }
  std::uint32_t CurrentDrive() const { return currentDrive_; }
  const char* WorkPath() const { return workPath_; }
  // Set when a CPRS or CDIR would have carried WorkPath past its 511
  // characters: every name request fails until an SPRS (or a CPRS to the
  // root) sets the path afresh, so nothing is made one level up.
  bool PathTooLong() const { return pathTooLong_; }

 private:
  DriveSetup setup_;
  DriveSlot slots_[kDriveCount];
  std::uint32_t currentDrive_ = 0;
  char workPath_[kPathSize] = "";
  bool pathTooLong_ = false;
};

}  // namespace comdrive
