// What a client sees of the served drives: the names a directory lists and
// what a file reads as.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "drives/drive_table.h"
#include "files/served/served_tree.h"

namespace comdrive::testing {

// A drive table lending the drive letters `letters` and then the root
// paths `roots`, as the command line would.
struct Roots {
  explicit Roots(const char* letters, std::vector<const char*> roots = {}) {
    DriveSetup setup;
    setup.DriveLetters = letters;
    for (std::size_t i = 0; i < roots.size() && i < kDriveCount; ++i) setup.RootPaths[i] = roots[i];
    drives.SetUp(setup);
    drives.InitDrives();
  }
  DriveTable drives;
};

// The listed names of `dir` ("C:", "C:\SUB"), in listing order.
inline std::vector<std::string> ListedNames(ServedTree& tree, const std::string& dir) {
  std::vector<std::string> names;
  for (const ServedEntry* e = tree.StartSearch(dir.c_str()); e != nullptr; e = tree.NextSearch()) {
    names.push_back(e->listed);
  }
  return names;
}

// The file at `path` opened as the file table opens it; nullptr when it
// cannot be.
inline std::FILE* OpenServed(ServedTree& tree, const std::string& path, bool forWrite) {
  std::FILE* f = nullptr;
  tree.OpenFile(path.c_str(), forWrite ? OpenFor::Writing : OpenFor::Reading, f);
  return f;
}

// The content the file at `path` reads as, or "(none)" when it cannot be
// opened.
inline std::string ReadServed(ServedTree& tree, const std::string& path) {
  std::FILE* f = OpenServed(tree, path, false);
  if (f == nullptr) return "(none)";
  std::string s;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace comdrive::testing
