// What a client sees of the served drives: the names a directory lists and
// what a file reads as.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "files/host_file_system.h"

namespace comdrive::testing {

// The listed names of `dir` ("C:", "C:\SUB"), in listing order.
inline std::vector<std::string> ListedNames(HostFileSystem& tree, const std::string& dir) {
  std::vector<std::string> names;
  HostDirEntry e{};
  std::string text = dir + "\\*.*";
  for (bool more = tree.StartSearch(text.c_str(), e); more; more = tree.NextSearch(e)) names.push_back(e.name);
  return names;
}

// The content the file at `path` reads as, or "(none)" when it cannot be
// opened.
inline std::string ReadServed(HostFileSystem& tree, const std::string& path) {
  std::FILE* f = tree.OpenFile(path.c_str(), false);
  if (f == nullptr) return "(none)";
  std::string s;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace comdrive::testing
