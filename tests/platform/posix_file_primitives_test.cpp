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

// The folder at `path`, held.
Folder Held(PosixFilePrimitives& p, const fs::path& path) {
  Folder f;
  std::string canonical;
  EXPECT_TRUE(p.OpenRoot(path.string(), f, canonical).Ok()) << path;
  return f;
}

TEST(PosixFilePrimitives, ListsEntriesWithTheirKinds) {
  TempDir tmp;
  tmp.Write("d/file.txt", "12345");
  tmp.Mkdir("d/sub");
  fs::create_symlink("file.txt", tmp.Path() / "d/link");
  mkfifo((tmp.Path() / "d/pipe").c_str(), 0600);
  PosixFilePrimitives p;
  Folder d = Held(p, tmp.Path() / "d");
  std::vector<HostEntry> entries;
  DirStamp stamp;
  bool settled = true;
  ASSERT_TRUE(p.List(d, entries, stamp, settled).Ok());
  EXPECT_FALSE(settled);  // just changed: not to be kept
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "file.txt");
  EXPECT_EQ(entries[0].kind, EntryKind::File);
  // Size and permission come with the listing or from a Stat of the entry.
  HostEntry full = entries[0];
  if (!full.described) {
    ASSERT_TRUE(p.Stat(d, "file.txt", full).Ok());
  }
  EXPECT_EQ(full.size, 5u);
  EXPECT_TRUE(full.writable);
  EXPECT_EQ(entries[1].kind, EntryKind::Link);
  EXPECT_EQ(entries[2].kind, EntryKind::Other);
  EXPECT_EQ(entries[3].kind, EntryKind::Directory);
  std::string target;
  ASSERT_TRUE(p.LinkTarget(d, "link", target).Ok());
  EXPECT_EQ(target, "file.txt");
  // Changing the directory changes its stamp.
  tmp.Write("d/more.txt", "");
  HostEntry self;
  DirStamp now;
  ASSERT_TRUE(p.StatFolder(d, self, now).Ok());
  EXPECT_FALSE(now == stamp);
}

TEST(PosixFilePrimitives, FailuresCarryTheirReason) {
  TempDir tmp;
  tmp.Write("f.txt", "x");
  tmp.Write("g.txt", "y");
  tmp.Mkdir("dir");
  mkfifo((tmp.Path() / "pipe").c_str(), 0600);
  fs::create_symlink("dir", tmp.Path() / "dirlink");
  PosixFilePrimitives p;
  Folder base = Held(p, tmp.Path());
  Folder sub;
  std::string canonical;
  std::FILE* f = nullptr;
  struct Case {
    const char* what;
    FsResult result;
    FsFailure expected;
  } cases[] = {
      {"open a missing file", p.OpenFile(base, "none", OpenFor::Reading, f), FsFailure::NotFound},
      {"open a directory", p.OpenFile(base, "dir", OpenFor::Reading, f), FsFailure::IsDirectory},
      {"open a pipe", p.OpenFile(base, "pipe", OpenFor::Reading, f), FsFailure::NoPermission},
      {"open a name holding a separator", p.OpenFile(base, "dir/../f.txt", OpenFor::Reading, f), FsFailure::NotFound},
      {"remove a directory", p.Remove(base, "dir"), FsFailure::IsDirectory},
      {"rename onto a file", p.Rename(base, "f.txt", base, "g.txt"), FsFailure::Exists},
      {"make an existing directory", p.MakeDirectory(base, "dir"), FsFailure::Exists},
      {"hold a link as a folder", p.OpenFolder(base, "dirlink", sub), FsFailure::NotDirectory},
      {"hold a missing folder", p.OpenFolder(base, "none", sub), FsFailure::NotFound},
      {"hold a missing root", p.OpenRoot((tmp.Path() / "none").string(), sub, canonical), FsFailure::NotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.failure, c.expected) << c.what;
    EXPECT_NE(std::string(p.Describe(c.result)), "") << c.what;
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_FALSE(sub.Held());
  EXPECT_EQ(TempDir::Read(tmp.Path() / "g.txt"), "y");  // never replaced
  EXPECT_TRUE(fs::is_directory(tmp.Path() / "dir"));
}

TEST(PosixFilePrimitives, FilesAndTimes) {
  TempDir tmp;
  PosixFilePrimitives p;
  Folder dir = Held(p, tmp.Path());
  std::FILE* f = nullptr;
  ASSERT_TRUE(p.OpenFile(dir, "new.bin", OpenFor::Writing, f).Ok());
  std::fputs("data", f);
  std::fflush(f);
  ASSERT_TRUE(p.SetModified(f, 1'000'000'000).Ok());
  bool named = false;
  ASSERT_TRUE(p.StillNamed(f, dir, "new.bin", named).Ok());
  EXPECT_TRUE(named);
  std::fclose(f);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "new.bin"), "data");
  HostEntry e;
  ASSERT_TRUE(p.Stat(dir, "new.bin", e).Ok());
  EXPECT_EQ(e.modified, 1'000'000'000);
  // Opening for writing empties an existing file.
  ASSERT_TRUE(p.OpenFile(dir, "new.bin", OpenFor::Writing, f).Ok());
  std::fclose(f);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "new.bin"), "");
  ASSERT_TRUE(p.Rename(dir, "new.bin", dir, "moved.bin").Ok());
  ASSERT_TRUE(p.Remove(dir, "moved.bin").Ok());
  EXPECT_FALSE(fs::exists(tmp.Path() / "moved.bin"));
  Folder root;
  std::string canonical;
  ASSERT_TRUE(p.OpenRoot((tmp.Path() / "." / "..").string() + "/" + tmp.Path().filename().string(), root, canonical).Ok());
  EXPECT_EQ(canonical, fs::canonical(tmp.Path()).string());
}

// What a held folder reaches stays where it was, whatever its path names
// later: a folder swapped for a link to another place leads nowhere else,
// and no call follows a link by its name.
TEST(PosixFilePrimitives, AHeldFolderIsNotLedAwayByALinkPutInItsPlace) {
  TempDir tmp;
  tmp.Write("served/d/f.txt", "inside");
  tmp.Write("bait/f.txt", "bait");
  tmp.Write("bait/victim.txt", "keep");
  PosixFilePrimitives p;
  Folder served = Held(p, tmp.Path() / "served");
  Folder d;
  ASSERT_TRUE(p.OpenFolder(served, "d", d).Ok());
  fs::rename(tmp.Path() / "served/d", tmp.Path() / "served/moved");
  fs::create_symlink(tmp.Path() / "bait", tmp.Path() / "served/d");
  std::FILE* f = nullptr;
  ASSERT_TRUE(p.OpenFile(d, "f.txt", OpenFor::Reading, f).Ok());
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 6u);
  EXPECT_STREQ(buf, "inside");
  std::fclose(f);
  // The link itself is neither held, nor opened, nor written through.
  Folder again;
  EXPECT_FALSE(p.OpenFolder(served, "d", again).Ok());
  fs::create_symlink(tmp.Path() / "bait/f.txt", tmp.Path() / "served/flink");
  fs::create_symlink(tmp.Path() / "bait/new.txt", tmp.Path() / "served/dangling");
  EXPECT_FALSE(p.OpenFile(served, "flink", OpenFor::Reading, f).Ok());
  EXPECT_FALSE(p.OpenFile(served, "flink", OpenFor::Writing, f).Ok());
  EXPECT_FALSE(p.OpenFile(served, "dangling", OpenFor::Writing, f).Ok());
  EXPECT_TRUE(p.Remove(served, "flink").Ok());  // the link goes, not its file
  EXPECT_EQ(TempDir::Read(tmp.Path() / "bait/f.txt"), "bait");
  EXPECT_FALSE(fs::exists(tmp.Path() / "bait/new.txt"));
  // Acting through the held folder changes the folder it holds.
  ASSERT_TRUE(p.MakeDirectory(d, "sub").Ok());
  ASSERT_TRUE(p.Rename(d, "f.txt", d, "g.txt").Ok());
  EXPECT_TRUE(fs::is_directory(tmp.Path() / "served/moved/sub"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "served/moved/g.txt"));
  EXPECT_TRUE(fs::exists(tmp.Path() / "bait/victim.txt"));
  EXPECT_FALSE(fs::exists(tmp.Path() / "bait/sub"));
}

}  // namespace
}  // namespace comdrive
