// Where the drive table's roots are on the host. A letter drive "X:" is the
// folder named X (any case) in the start directory; any other root is a
// host path, taken as the user gave it where it exists, else found one
// component at a time without regard to case, relative to the start
// directory unless it is absolute on the host ("/..." here, "D:\\..." on
// Windows). A root is opened when first needed and held; it is looked for
// again when it disappears or its text changes, and at most once a second
// its path is walked again: where it names another folder now (the served
// one renamed away and a new one made), the drive follows the path.
// Everything the client reaches is reached from these held folders.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "drives/drive_table.h"
#include "platform/clock.h"
#include "platform/file_primitives.h"

namespace comdrive {

class ServedRoots {
 public:
  ServedRoots(FilePrimitives& fs, Clock& clock) : fs_(fs), clock_(clock) {}
  // How often a held root's path is walked again to see whether it still
  // names the held folder.
  static constexpr long long kRootLookMs = 1000;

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
  // A line for the log each time a root's path came to name another folder,
  // or none, or one again; false when there is none left.
  bool TakeNote(std::string& note);

 private:
  struct Found {
    std::string text;  // the text the root was found for
    Held held;
    bool known = false;
    bool lost = false;  // it was served and names nothing now (said once)
    long long checkedMs = 0;  // when its path was last walked
  };
  void Tell(int slot, const char* what);
  // The path as the user gave it where there is one, else the root's text;
  // nullptr for a slot that lends nothing.
  const char* Text(int slot) const;
  // The text a root is looked for by.
  std::string HostText(int slot) const;
  FsResult Find(const char* text, Held& held, std::string& failedAt);

  FilePrimitives& fs_;
  Clock& clock_;
  const DriveTable* drives_ = nullptr;
  std::vector<std::string> notes_;
  Found found_[kDriveCount];
  char problem_[768] = "";
};

}  // namespace comdrive
