// Where the drive table's roots are on the host. A letter drive "X:" is the
// folder named X (any case) in the start directory; any other root is a
// host path, taken as the user gave it where it exists, else found one
// component at a time without regard to case, relative to the start
// directory unless it is absolute on the host ("/..." here, "D:\\..." on
// Windows). A root is resolved when first needed and again only when it
// disappears or its text changes.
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
  // The canonical host path of the slot's root; nullptr while there is none.
  const std::string* Resolve(int slot);
  // The slot's root is a drive letter's folder ("C:").
  bool LetterRoot(int slot) const;
  // `canonical` lies inside (or is) a served root.
  bool Confined(const std::string& canonical);
  // Why a served slot's root cannot be listed, as a line naming its host
  // path; nullptr when it can, or the slot lends nothing.
  const char* Problem(int slot);

 private:
  struct Found {
    std::string text;  // the text `canonical` was found for
    std::string canonical;
    bool known = false;
  };
  // The path as the user gave it where there is one, else the root's text;
  // nullptr for a slot that lends nothing.
  const char* Text(int slot) const;
  bool Find(const char* text, std::string& canonical);

  FilePrimitives& fs_;
  const DriveTable* drives_ = nullptr;
  Found found_[kDriveCount];
  char problem_[768] = "";
};

}  // namespace comdrive
