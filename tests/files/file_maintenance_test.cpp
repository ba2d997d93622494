/*
 * Checks deleting, renaming and making directories through served paths such as C:\A.TXT, then
 * looks at the temporary host folder to see what really changed. Failures are told apart by their
 * FsFailure value.
 */
#include "files/file_maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/served_drives.h"

namespace comdrive {
namespace {

using testing::ServedDrives;
using testing::TempDir;
namespace fs = std::filesystem;

// The order of the members matters: m is built from *served.fs, so served has to be constructed
// first.
class FileMaintenanceTest : public ::testing::Test {
 protected:
  ServedDrives served;
  FileMaintenance m{*served.fs};
};

TEST_F(FileMaintenanceTest, DeleteFile) {
  served.tmp.Write("C/GONE.TXT", "x");
  EXPECT_TRUE(m.RemoveFile("C:\\GONE.TXT").Ok());
  EXPECT_FALSE(fs::exists(served.tmp.Path() / "C/GONE.TXT"));
}

// A directory is refused with its own failure, not reported as missing, and stays on disk.
TEST_F(FileMaintenanceTest, DeleteMissingOrDirectory) {
  served.tmp.Mkdir("C/DIR");
  EXPECT_EQ(m.RemoveFile("C:\\NOPE.TXT").failure, FsFailure::NotFound);
  EXPECT_EQ(m.RemoveFile("C:\\DIR").failure, FsFailure::IsDirectory);
  EXPECT_TRUE(fs::is_directory(served.tmp.Path() / "C/DIR"));
}

TEST_F(FileMaintenanceTest, Rename) {
  served.tmp.Write("C/A.TXT", "a");
  // Lower case on purpose: the rename to B.TXT below collides with it only when case is ignored.
  served.tmp.Write("C/b.txt", "b");
  EXPECT_TRUE(m.RenameFile("C:\\A.TXT", "C:\\C.TXT").Ok());
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/C.TXT"), "a");
  // A new name that exists, in any case, is never replaced.
  EXPECT_EQ(m.RenameFile("C:\\C.TXT", "C:\\B.TXT").failure, FsFailure::Exists);
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/C.TXT"), "a");
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/b.txt"), "b");
  EXPECT_EQ(m.RenameFile("C:\\MISSING", "C:\\NEW").failure, FsFailure::NotFound);
}

TEST_F(FileMaintenanceTest, MakeDirCreatesTheDirectory) {
  EXPECT_TRUE(m.MakeDir("C:\\NEWDIR").Ok());
  EXPECT_TRUE(fs::is_directory(served.tmp.Path() / "C/NEWDIR"));
  // Making a directory that is already there is a failure, not a silent success.
  EXPECT_EQ(m.MakeDir("C:\\NEWDIR").failure, FsFailure::Exists);
}

}  // namespace
}  // namespace comdrive
