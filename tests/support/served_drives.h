// A drive table served from a temporary working directory, with the served
// tree over the host's file primitives.
#pragma once

#include <cstring>
#include <memory>

#include "drives/drive_table.h"
#include "files/served/served_tree.h"
#include "platform/host_services.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace comdrive::testing {

struct ServedDrives {
  explicit ServedDrives(const char* letters = "C", std::vector<const char*> roots = {}) {
    tmp.Mkdir("C");
    DriveSetup setup;
    setup.DriveLetters = letters;
    for (std::size_t i = 0; i < roots.size(); ++i) setup.RootPaths[i] = roots[i];
    drives.SetUp(setup);
    drives.InitDrives();
    fs->SetRoots(drives);
  }
  void Work(const char* path) { drives.SetWorkPath(path); }

  TempDir tmp;
  DriveTable drives;
  std::unique_ptr<FilePrimitives> primitives = MakeFilePrimitives();
  // The time the served tree keeps listings by: tests move it themselves.
  FakeClock clock;
  std::unique_ptr<ServedTree> fs = std::make_unique<ServedTree>(*primitives, clock);
};

}  // namespace comdrive::testing
