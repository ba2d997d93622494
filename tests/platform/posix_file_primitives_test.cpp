// The POSIX file primitives on a temporary directory: what each reports,
// and the reasons it gives when it fails.
#include "platform/posix/posix_file_primitives.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace comdrive {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(PosixFilePrimitives, ListsEntriesWithTheirKinds) {
  TempDir tmp;
  tmp.Write("d/file.txt", "12345");
  tmp.Mkdir("d/sub");
  fs::create_symlink("file.txt", tmp.Path() / "d/link");
  mkfifo((tmp.Path() / "d/pipe").c_str(), 0600);
  PosixFilePrimitives p;
  std::vector<HostEntry> entries;
  DirStamp stamp;
  bool settled = true;
  ASSERT_TRUE(p.List((tmp.Path() / "d").string(), entries, stamp, settled).Ok());
  EXPECT_FALSE(settled);  // just changed: not to be kept
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "file.txt");
  EXPECT_EQ(entries[0].kind, EntryKind::File);
  // Size and permission come with the listing or from a Stat of the entry.
  HostEntry full = entries[0];
  if (!full.described) {
    ASSERT_TRUE(p.Stat((tmp.Path() / "d/file.txt").string(), false, full, nullptr).Ok());
  }
  EXPECT_EQ(full.size, 5u);
  EXPECT_TRUE(full.writable);
  EXPECT_EQ(entries[1].kind, EntryKind::Link);
  EXPECT_EQ(entries[2].kind, EntryKind::Other);
  EXPECT_EQ(entries[3].kind, EntryKind::Directory);
  // Changing the directory changes its stamp.
  tmp.Write("d/more.txt", "");
  HostEntry self;
  DirStamp now;
  ASSERT_TRUE(p.Stat((tmp.Path() / "d").string(), true, self, &now).Ok());
  EXPECT_FALSE(now == stamp);
}

TEST(PosixFilePrimitives, FailuresCarryTheirReason) {
  TempDir tmp;
  tmp.Write("f.txt", "x");
  tmp.Write("g.txt", "y");
  tmp.Mkdir("dir");
  mkfifo((tmp.Path() / "pipe").c_str(), 0600);
  PosixFilePrimitives p;
  std::string base = tmp.Path().string() + "/";
  std::FILE* f = nullptr;
  struct Case {
    const char* what;
    FsResult result;
    FsFailure expected;
  } cases[] = {
      {"open a missing file", p.OpenFile(base + "none", false, f), FsFailure::NotFound},
      {"open a directory", p.OpenFile(base + "dir", false, f), FsFailure::IsDirectory},
      {"open a pipe", p.OpenFile(base + "pipe", false, f), FsFailure::NoPermission},
      {"remove a directory", p.Remove(base + "dir"), FsFailure::IsDirectory},
      {"rename onto a file", p.Rename(base + "f.txt", base + "g.txt"), FsFailure::Exists},
      {"make an existing directory", p.MakeDirectory(base + "dir"), FsFailure::Exists},
      {"make in a missing parent", p.MakeDirectory(base + "none/sub"), FsFailure::NotFound},
      {"list a file", [&] {
         std::vector<HostEntry> e;
         DirStamp s;
         bool settled = false;
         return p.List(base + "f.txt", e, s, settled);
       }(), FsFailure::NotDirectory},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.failure, c.expected) << c.what;
    EXPECT_NE(std::string(p.Describe(c.result)), "") << c.what;
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "g.txt"), "y");  // never replaced
  EXPECT_TRUE(fs::is_directory(tmp.Path() / "dir"));
}

TEST(PosixFilePrimitives, FilesAndTimes) {
  TempDir tmp;
  PosixFilePrimitives p;
  std::string path = (tmp.Path() / "new.bin").string();
  std::FILE* f = nullptr;
  ASSERT_TRUE(p.OpenFile(path, true, f).Ok());
  std::fputs("data", f);
  std::fclose(f);
  EXPECT_EQ(TempDir::Read(path), "data");
  ASSERT_TRUE(p.SetModified(path, 1'000'000'000).Ok());
  HostEntry e;
  ASSERT_TRUE(p.Stat(path, false, e, nullptr).Ok());
  EXPECT_EQ(e.modified, 1'000'000'000);
  ASSERT_TRUE(p.Rename(path, (tmp.Path() / "moved.bin").string()).Ok());
  ASSERT_TRUE(p.Remove((tmp.Path() / "moved.bin").string()).Ok());
  EXPECT_FALSE(fs::exists(tmp.Path() / "moved.bin"));
  std::string canonical;
  ASSERT_TRUE(p.Canonical((tmp.Path() / "." / "..").string() + "/" + tmp.Path().filename().string(), canonical).Ok());
  EXPECT_EQ(canonical, fs::canonical(tmp.Path()).string());
}

}  // namespace
}  // namespace comdrive
