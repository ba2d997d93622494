#include "files/file_maintenance.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/served_drives.h"

namespace comdrive {
namespace {

using testing::ServedDrives;
using testing::TempDir;
namespace fs = std::filesystem;

class FileMaintenanceTest : public ::testing::Test {
 protected:
  ServedDrives served;
  FileMaintenance m{served.drives, *served.fs};
};

TEST_F(FileMaintenanceTest, DeleteFile) {
  served.tmp.Write("C/GONE.TXT", "x");
  served.Work("C:");
  EXPECT_TRUE(m.RemoveFile("GONE.TXT").Ok());
  EXPECT_FALSE(fs::exists(served.tmp.Path() / "C/GONE.TXT"));
  EXPECT_STREQ(served.drives.WorkPath, "C:\\GONE.TXT");
}

TEST_F(FileMaintenanceTest, DeleteMissingOrDirectory) {
  served.tmp.Mkdir("C/DIR");
  served.Work("C:");
  EXPECT_EQ(m.RemoveFile("NOPE.TXT").failure, FsFailure::NotFound);
  EXPECT_STREQ(served.drives.WorkPath, "C:\\NOPE.TXT");
  served.Work("C:");
  EXPECT_EQ(m.RemoveFile("DIR").failure, FsFailure::IsDirectory);
  EXPECT_TRUE(fs::is_directory(served.tmp.Path() / "C/DIR"));
}

TEST_F(FileMaintenanceTest, SecondDeleteLooksBelowTheFirstName) {
  served.tmp.Write("C/A.TXT", "a");
  served.tmp.Write("C/B.TXT", "b");
  served.Work("C:");
  EXPECT_TRUE(m.RemoveFile("A.TXT").Ok());
  EXPECT_FALSE(m.RemoveFile("B.TXT").Ok());
  EXPECT_STREQ(served.drives.WorkPath, "C:\\A.TXT\\B.TXT");
  EXPECT_TRUE(fs::exists(served.tmp.Path() / "C/B.TXT"));
}

TEST_F(FileMaintenanceTest, Rename) {
  served.tmp.Write("C/A.TXT", "a");
  served.tmp.Write("C/b.txt", "b");
  served.Work("C:");
  EXPECT_TRUE(m.RenameFile("A.TXT", "C.TXT").Ok());
  EXPECT_STREQ(served.drives.WorkPath, "C:\\C.TXT");
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/C.TXT"), "a");
  // A new name that exists, in any case, is never replaced.
  served.Work("C:");
  EXPECT_FALSE(m.RenameFile("C.TXT", "B.TXT").Ok());
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/C.TXT"), "a");
  EXPECT_EQ(TempDir::Read(served.tmp.Path() / "C/b.txt"), "b");
  served.Work("C:");
  EXPECT_FALSE(m.RenameFile("MISSING", "NEW").Ok());
}

TEST_F(FileMaintenanceTest, MakeDirCreatesTheDirectory) {
  served.Work("C:");
  EXPECT_TRUE(m.MakeDir("NEWDIR").Ok());
  EXPECT_STREQ(served.drives.WorkPath, "C:\\NEWDIR");
  EXPECT_TRUE(fs::is_directory(served.tmp.Path() / "C/NEWDIR"));
  served.Work("C:");
  EXPECT_EQ(m.MakeDir("NEWDIR").failure, FsFailure::Exists);
}

}  // namespace
}  // namespace comdrive
