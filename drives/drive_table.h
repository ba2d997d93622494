// The six served drives, their current directories, and the link's working
// path. Texts only: the file system is never consulted here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drives/names.h"

namespace comdrive {

constexpr int kDriveCount = 6;
constexpr std::size_t kRootSize = 128;
// A root leaves room for "\*.*" and the terminator in its pattern text.
constexpr std::size_t kMaxRootLength = kRootSize - 5;

struct DriveSlot {
  char* pattern;  // root followed by "\*.*"
  char* root;     // "C:", an upper-cased root path, or "?:"
  bool served;    // the slot lends a folder (its root is no "?:" placeholder)
  char currentDir[kPathSize];
};

class DriveTable {
 public:
  DriveTable();
  DriveTable(const DriveTable&) = delete;
  DriveTable& operator=(const DriveTable&) = delete;

  // Rebuilds all six slots from DriveLetters and RootPaths; every current
  // directory goes back to its root. CurrentDrive and WorkPath survive.
  void InitDrives();
  std::uint16_t SelectDrive(std::uint32_t index);
  // 0 only when the path would pass its size (PathTooLong is then set).
  std::uint16_t ChangePath(const char* name);
  std::uint16_t ChangeDir(const char* name);
  std::int32_t DriveDir(char* out, std::uint32_t index) const;
  std::uint16_t IsUnderRoot(const char* path, std::uint32_t index) const;

  // Inputs, set by the command line before the link starts.
  const char* DriveLetters = "CDEFGH";
  const char* RootPaths[kDriveCount] = {};

  DriveSlot slots[kDriveCount];
  // Per slot: the -r path as the user gave it (the slot's root is its
  // upper-cased form), nullptr for a letter's folder or an unused slot.
  const char* HostRoots[kDriveCount] = {};
  std::uint32_t CurrentDrive = 0;
  char WorkPath[kPathSize] = "";
  // Set when a CPRS or CDIR would have carried WorkPath past its 511
  // characters: every name request fails until an SPRS (or a CPRS to the
  // root) sets the path afresh, so nothing is made one level up.
  bool PathTooLong = false;


 private:
  char roots_[kDriveCount][kRootSize] = {};
  char patterns_[kDriveCount][kRootSize] = {};
};

}  // namespace comdrive
