// Where the drive table's roots are on the host. A letter drive "X:" is the
// folder named X (any case) in the start directory; any other root is a
// host path, taken as the user gave it where it exists, else found one
// component at a time without regard to case, relative to the start
// directory unless it is absolute on the host ("/..." here, "D:\\..." on
// Windows). A root is opened when first needed and held; it is looked for
// again only when it disappears or its text changes. Everything the client
// reaches is reached from these held folders.
#pragma once

#include <cstddef>
#include <string>

#include "drives/drive_table.h"
#include "platform/file_primitives.h"

namespace comdrive {

class ServedRoots {
 public:
  explicit ServedRoots(FilePrimitives& fs) : fs_(fs) {}

  // The drive table's slots are read at every use: it fills in its roots
  // when the link starts, and again at each INIT.
  void Serve(const DriveTable& drives);

  // The slot whose root the server path begins with, the longest one; an
  // empty root stands for the start directory and takes relative paths.
  // -1 for none; `length` is how many bytes of the path the root takes.
  int Match(const char* path, std::size_t& length) const;
  // The slot's root held open, with its canonical host path; nullptr while
  // there is none.
  struct Held {
    Folder folder;
    std::string canonical;
  };
  const Held* Resolve(int slot);
  // The slot's root is a drive letter's folder ("C:").
  bool LetterRoot(int slot) const;
  // The served root an absolute host path lies in (or is), the longest one:
  // its slot, and how many bytes of `path` its canonical path takes; -1
  // when the path lies outside every root.
  int Within(const std::string& path, std::size_t& length);
  // Why a served slot's root cannot be listed, as a line naming its host
  // path; nullptr when it can, or the slot lends nothing.
  const char* Problem(int slot);

 private:
  struct Found {
    std::string text;  // the text the root was found for
    Held held;
    bool known = false;
  };
  // The path as the user gave it where there is one, else the root's text;
  // nullptr for a slot that lends nothing.
  const char* Text(int slot) const;
  bool Find(const char* text, Held& held);

  FilePrimitives& fs_;
  const DriveTable* drives_ = nullptr;
  Found found_[kDriveCount];
  char problem_[768] = "";
};

}  // namespace comdrive
