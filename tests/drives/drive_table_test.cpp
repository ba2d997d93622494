/*
 * Checks how the drive table fills its six slots and how paths move through them. SetUp hands over
 * the letters and root paths, and InitDrives then builds the slots, so the tests call them in that
 * order, or InitDrives alone for the defaults. Two kinds of state are followed: one work path
 * shared by the table, and a current directory per slot. SelectDrive picks the slot, and ChangeDir
 * works out a directory from the work path and stores it in that slot if it lies under the slot's
 * root.
 */
#include "drives/drive_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace comdrive {
namespace {

TEST(DriveTable, DefaultLettersServeCToH) {
  DriveTable t;
  t.InitDrives();
  const char* roots[] = {"C:", "D:", "E:", "F:", "G:", "H:"};
  for (int i = 0; i < kDriveCount; ++i) {
    EXPECT_STREQ(t.Slot(i).root, roots[i]);
    EXPECT_EQ(t.Slot(i).hostRoot, nullptr);
    EXPECT_STREQ(t.Slot(i).currentDir, roots[i]);
  }
}

// Letters take the first slots and root paths the next ones, both upper-cased. With "aC" and two
// paths, slots 0 to 3 are filled and 4 and 5 read "?:". Eight letters fill all six slots, so I, J
// and the path are dropped.
TEST(DriveTable, LettersThenRootPathsThenUnused) {
  struct Case {
    const char* letters;
    std::vector<const char*> paths;
    std::vector<const char*> roots;
  } cases[] = {
      {"aC", {"data", "/srv/x"}, {"A:", "C:", "DATA", "/SRV/X", "?:", "?:"}},
      {"", {}, {"?:", "?:", "?:", "?:", "?:", "?:"}},
      {"CDEFGHIJ", {"ignored"}, {"C:", "D:", "E:", "F:", "G:", "H:"}},
      {"", {""}, {"", "?:", "?:", "?:", "?:", "?:"}},
      {"1", {}, {"1:", "?:", "?:", "?:", "?:", "?:"}},
  };
  for (const Case& c : cases) {
    DriveTable t;
    DriveSetup setup;
    setup.DriveLetters = c.letters;
    for (std::size_t i = 0; i < c.paths.size(); ++i) setup.RootPaths[i] = c.paths[i];
    t.SetUp(setup);
    t.InitDrives();
    for (int i = 0; i < kDriveCount; ++i) EXPECT_STREQ(t.Slot(i).root, c.roots[i]) << c.letters << " slot " << i;
  }
}

// The limit is inclusive: kMaxRootLength characters fit, one more does not. The refused path still
// uses up its slot, so the next path stays in slot 1.
TEST(DriveTable, RootTooLongForItsTextStaysUnused) {
  std::string longRoot(kMaxRootLength + 1, 'r');
  std::string fits(kMaxRootLength, 'r');
  DriveTable t;
  DriveSetup setup;
  setup.DriveLetters = "";
  setup.RootPaths[0] = longRoot.c_str();
  setup.RootPaths[1] = fits.c_str();
  t.SetUp(setup);
  t.InitDrives();
  EXPECT_STREQ(t.Slot(0).root, "?:");
  EXPECT_EQ(std::string(t.Slot(1).root), std::string(kMaxRootLength, 'R'));
  EXPECT_EQ(t.Slot(0).hostRoot, nullptr);
  // This compares pointers, not text: the slot keeps the caller's own string, which must therefore
  // outlive the table.
  EXPECT_EQ(t.Slot(1).hostRoot, fits.c_str());  // as the user gave it
}

TEST(DriveTable, EmptyRootCountsEveryPathAsUnderIt) {
  DriveTable t;
  DriveSetup setup;
  setup.DriveLetters = "";
  setup.RootPaths[0] = "";
  t.SetUp(setup);
  t.InitDrives();
  EXPECT_STREQ(t.Slot(0).root, "");
  EXPECT_STREQ(t.Slot(0).currentDir, "");
  EXPECT_TRUE(t.IsUnderRoot("ANYTHING", 0));
}

TEST(DriveTable, SelectDrive) {
  DriveTable t;
  t.InitDrives();
  EXPECT_TRUE(t.SelectDrive(3));
  EXPECT_STREQ(t.WorkPath(), "F:");
  EXPECT_EQ(t.CurrentDrive(), 3u);
  EXPECT_FALSE(t.SelectDrive(6));
  // A refused index clears the work path but leaves the current drive as it was.
  EXPECT_STREQ(t.WorkPath(), "");
  EXPECT_EQ(t.CurrentDrive(), 3u);
}

TEST(DriveTable, ChangePath) {
  struct Case {
    const char* work;
    const char* name;
    const char* result;
  } cases[] = {
      {"D:\\GAMES\\X", "\\", "D:\\"}, {"", "\\", "\\"},        {"\\FOO", "\\", "\\"},
      {"C:\\A", ".", "C:\\A"},        {"C:\\A", "B", "C:\\A\\B"}, {"C:\\A\\B", "..", "C:\\A"},
      {"C:", "..", "C:"},         {"C:\\", "..", "C:"},
  };
  for (const Case& c : cases) {
    DriveTable t;
    t.InitDrives();
    t.SetWorkPath(c.work);
    EXPECT_TRUE(t.ChangePath(c.name));
    EXPECT_STREQ(t.WorkPath(), c.result) << c.work << " + " << c.name;
  }
}

TEST(DriveTable, ChangeDirStaysUnderTheRoot) {
  DriveTable t;
  t.InitDrives();
  t.SelectDrive(0);
  t.ChangeDir("GAMES");
  EXPECT_STREQ(t.Slot(0).currentDir, "C:\\GAMES");
  // Names that do not exist on disk are accepted: nothing is consulted.
  t.ChangeDir("NOWHERE");
  EXPECT_STREQ(t.Slot(0).currentDir, "C:\\GAMES\\NOWHERE");

  // Selecting the drive again resumes from its stored directory, not its root, so ".." leads from
  // C:\GAMES\NOWHERE to C:\GAMES.
  t.SelectDrive(0);
  t.ChangeDir("..");
  EXPECT_STREQ(t.Slot(0).currentDir, "C:\\GAMES");

  // From the bare root, ".." stays at the root.
  t.SelectDrive(1);
  t.ChangeDir("..");
  EXPECT_STREQ(t.Slot(1).currentDir, "D:");
}

TEST(DriveTable, ChangeDirAboveARootPathIsRefused) {
  DriveTable t;
  DriveSetup setup;
  setup.DriveLetters = "";
  setup.RootPaths[0] = "C:\\DATA";
  t.SetUp(setup);
  t.InitDrives();
  t.SelectDrive(0);
  t.ChangeDir("..");
  EXPECT_STREQ(t.Slot(0).currentDir, "C:\\DATA");
  // The work path has already moved up to C: when the root check refuses it, so only the slot's
  // directory is kept.
  EXPECT_STREQ(t.WorkPath(), "C:");
}

TEST(DriveTable, ChangeDirRootAndDot) {
  DriveTable t;
  t.InitDrives();
  t.SelectDrive(2);
  t.ChangeDir("SUB");
  t.SetWorkPath("H:\\ELSEWHERE");
  t.ChangeDir("\\");
  EXPECT_STREQ(t.Slot(2).currentDir, "E:");
  // Going to the root resets the slot alone; the work path may even name another drive.
  EXPECT_STREQ(t.WorkPath(), "H:\\ELSEWHERE");

  t.SetWorkPath("E:\\A\\B\\..");
  t.ChangeDir(".");
  EXPECT_STREQ(t.Slot(2).currentDir, "E:\\A");
}

TEST(DriveTable, ChangeDirThatWouldOverflowChangesNothing) {
  DriveTable t;
  t.InitDrives();
  t.SelectDrive(0);
  // 3 + 505 characters make 508; a separator and the 12-character name would bring that to 521.
  std::string deep = "C:\\" + std::string(505, 'X');
  t.SetWorkPath(deep.c_str());
  t.ChangeDir("ABCDEFGH.TXT");
  EXPECT_STREQ(t.Slot(0).currentDir, "C:");
  EXPECT_EQ(std::string(t.WorkPath()), deep);
}

TEST(DriveTable, DriveDirAndInit) {
  DriveTable t;
  t.InitDrives();
  t.SelectDrive(0);
  t.ChangeDir("GAMES");
  char out[kPathSize];
  // The result counts the terminator: 8 characters give 9, and a slot out of range gives 1.
  EXPECT_EQ(t.DriveDir(out, 0), 9);
  EXPECT_STREQ(out, "C:\\GAMES");
  EXPECT_EQ(t.DriveDir(out, 9), 1);
  EXPECT_STREQ(out, "");

  t.SetWorkPath("C:\\KEEP");
  t.InitDrives();
  EXPECT_STREQ(t.Slot(0).currentDir, "C:");
  // A second InitDrives puts slot directories back to their roots but keeps the work path.
  EXPECT_STREQ(t.WorkPath(), "C:\\KEEP");
  EXPECT_EQ(t.CurrentDrive(), 0u);
}

}  // namespace
}  // namespace comdrive
