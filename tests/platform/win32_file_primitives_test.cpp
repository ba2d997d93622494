// The Windows file primitives, and the served tree over them, on the file
// system the tests run on (under wine: a temporary folder of the host).
#include "platform/win32/win32_file_primitives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>
#include <windows.h>

#include "wire/fat_time.h"
#include "files/served/served_tree.h"
#include "files/short_names.h"
#include "support/fakes.h"
#include "support/served_view.h"
#include "support/temp_dir.h"

namespace comdrive {
namespace {

using testing::TempDir;

std::string Slashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

class Win32Files : public ::testing::Test {
 protected:
  Win32Files() { tmp.Mkdir("C"); }
  std::string Host(const std::string& relative) const { return Slashes((tmp.Path() / relative).string()); }
  static std::vector<std::string> Listed(ServedTree& tree, const std::string& dir) {
    return testing::ListedNames(tree, dir);
  }
  static std::string Read(ServedTree& tree, const std::string& path) { return testing::ReadServed(tree, path); }
  // The folder at `relative`, held.
  Folder Held(const std::string& relative) {
    Folder f;
    std::string canonical;
    EXPECT_TRUE(prims.OpenRoot(Host(relative), f, canonical).Ok()) << relative;
    return f;
  }

  TempDir tmp;
  Win32FilePrimitives prims;
};

TEST_F(Win32Files, LongNamesAreListedByTheFileSystemsShortNames) {
  tmp.Write("C/LongFileName.html", "page");
  tmp.Write("C/SHORT.TXT", "short");
  std::vector<HostEntry> entries;
  DirStamp stamp;
  bool settled = false;
  ASSERT_TRUE(prims.List(Held("C"), entries, stamp, settled).Ok());
  std::string shortOfLong;
  for (const HostEntry& e : entries) {
    if (e.name == "LongFileName.html") shortOfLong = e.shortName;
  }
  ASSERT_FALSE(shortOfLong.empty());
  EXPECT_TRUE(IsValidShortName(shortOfLong)) << shortOfLong;

  testing::FakeClock clock;
  ServedTree tree(prims, clock);
  testing::Roots roots{"C"};
  tree.SetRoots(roots.drives);
  std::vector<std::string> listed = Listed(tree, "C:");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{shortOfLong, "SHORT.TXT"}));
  EXPECT_EQ(Read(tree, "C:\\" + shortOfLong), "page");
  EXPECT_EQ(Read(tree, "C:\\short.txt"), "short");
}

TEST_F(Win32Files, OnlyPlainFilesAreOpenedAndNothingIsReplaced) {
  tmp.Write("C/A.TXT", "a");
  tmp.Write("C/B.TXT", "b");
  tmp.Mkdir("C/SUB");
  Folder c = Held("C");
  Folder sub = Held("C/SUB");
  std::FILE* f = nullptr;
  EXPECT_EQ(prims.OpenFile(c, "SUB", OpenFor::Reading, f).failure, FsFailure::IsDirectory);
  EXPECT_EQ(prims.OpenFile(c, "SUB", OpenFor::Writing, f).failure, FsFailure::IsDirectory);
  // Nothing is made under a device's name, and names Windows would cut
  // short or read as wildcards, streams or paths are no files.
  for (const char* name : {"NUL", "con.txt", "COM1", "A.TXT.", "A.TXT ", "A*.TXT", "SUB\\A.TXT", "A.TXT:stream", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(prims.OpenFile(c, name, OpenFor::Writing, f).Ok());
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_FALSE(prims.MakeDirectory(c, "COM2").Ok());
  EXPECT_FALSE(prims.Rename(c, "B.TXT", c, "AUX").Ok());
  // Where no such file is, a device's name reaches no device either.
  for (const char* name : {"con", "NUL.TXT", "com1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(prims.OpenFile(c, name, OpenFor::Reading, f).Ok());
    EXPECT_FALSE(prims.OpenFile(c, name, OpenFor::WritingOn, f).Ok());
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/A.TXT"), "a");
  EXPECT_EQ(prims.Remove(c, "SUB").failure, FsFailure::IsDirectory);
  EXPECT_EQ(prims.Rename(c, "A.TXT", c, "B.TXT").failure, FsFailure::Exists);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/B.TXT"), "b");
  EXPECT_EQ(prims.MakeDirectory(c, "SUB").failure, FsFailure::Exists);
  ASSERT_TRUE(prims.OpenFile(c, "B.TXT", OpenFor::Writing, f).Ok());
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/B.TXT"), "new");
  EXPECT_TRUE(prims.Rename(c, "A.TXT", sub, "A.TXT").Ok());
  EXPECT_TRUE(prims.Remove(sub, "A.TXT").Ok());
  EXPECT_EQ(prims.Remove(sub, "A.TXT").failure, FsFailure::NotFound);
  EXPECT_STRNE(prims.Describe(prims.Remove(sub, "A.TXT")), "");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "C/SUB"));
}

// A folder held is where it was when it was reached: nobody renames it
// away meanwhile, and what is done through it lands in it.
TEST_F(Win32Files, AHeldFolderStaysWhereItIs) {
  tmp.Write("C/D/F.TXT", "inside");
  Folder c = Held("C");
  Folder d;
  ASSERT_TRUE(prims.OpenFolder(c, "D", d).Ok());
  EXPECT_FALSE(MoveFileW((tmp.Path() / "C/D").wstring().c_str(), (tmp.Path() / "C/E").wstring().c_str()));
  ASSERT_TRUE(prims.MakeDirectory(d, "SUB").Ok());
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path() / "C/D/SUB"));
  HostEntry e;
  ASSERT_TRUE(prims.Stat(d, "F.TXT", e).Ok());
  EXPECT_EQ(e.kind, EntryKind::File);
  EXPECT_EQ(e.size, 6u);
  EXPECT_EQ(prims.Stat(d, "NONE.TXT", e).failure, FsFailure::NotFound);
  Folder none;
  EXPECT_FALSE(prims.OpenFolder(d, "F.TXT", none).Ok());
  EXPECT_FALSE(prims.OpenFolder(d, "NONE", none).Ok());
}

TEST_F(Win32Files, NamesInAnyScriptAndPathsPastTheOldLimit) {
  auto write = [&](const Folder& dir, const std::string& name, const char* text) {
    std::FILE* f = nullptr;
    FsResult r = prims.OpenFile(dir, name, OpenFor::Writing, f);
    if (!r.Ok()) return std::string(prims.Describe(r));
    std::fputs(text, f);
    return std::string(std::fclose(f) == 0 ? "" : "close failed");
  };
  auto read = [&](const Folder& dir, const std::string& name) {
    std::FILE* f = nullptr;
    FsResult r = prims.OpenFile(dir, name, OpenFor::Reading, f);
    if (!r.Ok()) return std::string("(") + prims.Describe(r) + ")";
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
  };
  auto listed = [&](const Folder& dir) {
    std::vector<HostEntry> entries;
    DirStamp stamp;
    bool settled = false;
    std::set<std::string> names;
    FsResult r = prims.List(dir, entries, stamp, settled);
    if (!r.Ok()) names.insert(std::string("(") + prims.Describe(r) + ")");
    for (const HostEntry& e : entries) names.insert(e.name);
    return names;
  };
  // A name no Western code page spells, held in UTF-8 as on Linux.
  const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xba\xd0\xb0\xd0\xb7.txt";
  Folder c = Held("C");
  ASSERT_EQ(write(c, cyrillic, "cyrillic"), "");
  EXPECT_EQ(listed(c), std::set<std::string>{cyrillic});
  EXPECT_EQ(read(c, cyrillic), "cyrillic");
  // Folders made one inside the other until their files lie past 260
  // characters; every operation still reaches them.
  std::string deep = Host("C");
  std::vector<Folder> way;
  way.push_back(Held("C"));
  for (int level = 100; deep.size() < 300; ++level) {
    std::string name = "LEVEL" + std::to_string(level);
    deep += "/" + name;
    FsResult r = prims.MakeDirectory(way.back(), name);
    ASSERT_TRUE(r.Ok()) << deep << ": " << prims.Describe(r);
    Folder next;
    r = prims.OpenFolder(way.back(), name, next);
    ASSERT_TRUE(r.Ok()) << deep << ": " << prims.Describe(r);
    way.push_back(std::move(next));
  }
  const Folder& bottom = way.back();
  ASSERT_EQ(write(bottom, "DEEP.TXT", "deep down"), "");
  EXPECT_EQ(read(bottom, "DEEP.TXT"), "deep down");
  EXPECT_EQ(listed(bottom), std::set<std::string>{"DEEP.TXT"});
  HostEntry e;
  ASSERT_TRUE(prims.Stat(bottom, "DEEP.TXT", e).Ok());
  EXPECT_EQ(e.size, 9u);
  Folder again;
  std::string canonical;
  ASSERT_TRUE(prims.OpenRoot(deep, again, canonical).Ok());
  EXPECT_GT(canonical.size(), 300u) << canonical;
  FsResult renamed = prims.Rename(bottom, "DEEP.TXT", bottom, "MOVED.TXT");
  ASSERT_TRUE(renamed.Ok()) << prims.Describe(renamed) << " " << renamed.code;
  std::FILE* f = nullptr;
  ASSERT_TRUE(prims.OpenFile(bottom, "MOVED.TXT", OpenFor::Reading, f).Ok());
  ASSERT_TRUE(prims.SetModified(f, 1600000000).Ok());
  std::fclose(f);
  ASSERT_TRUE(prims.Remove(bottom, "MOVED.TXT").Ok());
  EXPECT_EQ(listed(bottom), std::set<std::string>{});
}

TEST_F(Win32Files, StampsRoundTripAndFatFieldsAreLocalTime) {
  tmp.Write("C/A.TXT", "a");
  Folder c = Held("C");
  const std::int64_t moments[] = {1'000'000'000, 1'700'000'000, 1'720'000'000};
  for (std::int64_t t : moments) {
    // Set through a file open for reading, as a CLOS after a READ does.
    std::FILE* f = nullptr;
    ASSERT_TRUE(prims.OpenFile(c, "A.TXT", OpenFor::Reading, f).Ok());
    ASSERT_TRUE(prims.SetModified(f, t).Ok());
    std::fclose(f);
    HostEntry e;
    ASSERT_TRUE(prims.Stat(c, "A.TXT", e).Ok());
    EXPECT_EQ(e.modified, t);
    // The system's own conversion agrees with the C library's local time.
    std::uint16_t date = 0, time = 0, portableDate = 0, portableTime = 0;
    ASSERT_TRUE(prims.FatStamp(t, date, time));
    ToFatStamp(t, portableDate, portableTime);
    EXPECT_EQ(date, portableDate);
    EXPECT_EQ(time, portableTime);
  }
  // Outside the format's years the system's conversion is not used; the
  // served tree's clamps to the nearer end.
  std::uint16_t date = 0, time = 0;
  EXPECT_FALSE(prims.FatStamp(0, date, time));  // 1970: before the format begins
  testing::FakeClock clock;
  ServedTree tree(prims, clock);
  tree.FatStamp(0, date, time);
  EXPECT_EQ(date, (1 << 5) | 1);
  EXPECT_EQ(time, 0);
  EXPECT_FALSE(prims.FatStamp(5'000'000'000, date, time));  // 2128: after it ends
  tree.FatStamp(5'000'000'000, date, time);
  EXPECT_EQ(date, (127 << 9) | (12 << 5) | 31);
}

TEST_F(Win32Files, AbsoluteRootsAndCanonicalPaths) {
  struct Case {
    const char* path;
    std::size_t prefix;
  } cases[] = {{"C:/x", 3}, {"d:\\x", 3}, {"C:", 0}, {"C:x", 0}, {"x/y", 0}, {"\\\\srv\\share\\x", 12},
               {"//srv/share", 11}};
  for (const Case& c : cases) EXPECT_EQ(prims.AbsolutePrefix(c.path), c.prefix) << c.path;

  tmp.Write("Data Folder/Inner/FILE.TXT", "deep");
  std::string canonical;
  Folder held;
  ASSERT_TRUE(prims.OpenRoot(Host("Data Folder/Inner/.."), held, canonical).Ok());
  EXPECT_EQ(canonical.find('\\'), std::string::npos) << canonical;
  EXPECT_NE(canonical.back(), '/') << canonical;
  EXPECT_EQ(prims.AbsolutePrefix(canonical.c_str()), 3u) << canonical;
  EXPECT_EQ(canonical.substr(canonical.size() - 12), "/Data Folder") << canonical;

  // A root given as an absolute Windows path, with backslashes.
  std::string root = (tmp.Path() / "Data Folder").string();
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  testing::FakeClock clock;
  ServedTree tree(prims, clock);
  testing::Roots roots{"", {root.c_str()}};
  tree.SetRoots(roots.drives);
  EXPECT_EQ(tree.RootProblem(0), nullptr);
  std::string wire = roots.drives.Slot(0).root;  // as a client names it: upper case
  std::vector<std::string> listed = Listed(tree, wire + "\\INNER");
  EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "FILE.TXT"}));
  EXPECT_EQ(Read(tree, wire + "\\inner\\file.txt"), "deep");
  EXPECT_EQ(Read(tree, wire + "\\..\\Data Folder\\Inner\\FILE.TXT"), "(none)");  // never above the root
}

TEST_F(Win32Files, LinksThatLeadOutOfTheRootsAreNotThere) {
  tmp.Write("bait/SECRET.TXT", "secret");
  tmp.Write("C/INSIDE/OK.TXT", "ok");
  // Symbolic links to folders, one leading out and one within the root.
  const DWORD kDirectory = SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2;  // unprivileged creation where allowed
  // (wine makes none and says it did; the end-to-end tests show its links,
  // made by the host, are not reached either.)
  if (!CreateSymbolicLinkA((tmp.Path() / "C/OUT").string().c_str(), (tmp.Path() / "bait").string().c_str(),
                           kDirectory) ||
      GetFileAttributesA((tmp.Path() / "C/OUT").string().c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system makes no symbolic link for an unprivileged program";
  }
  ASSERT_TRUE(CreateSymbolicLinkA((tmp.Path() / "C/IN").string().c_str(), (tmp.Path() / "C/INSIDE").string().c_str(),
                                  kDirectory));
  std::vector<HostEntry> entries;
  DirStamp stamp;
  bool settled = false;
  ASSERT_TRUE(prims.List(Held("C"), entries, stamp, settled).Ok());
  int links = 0;
  for (const HostEntry& e : entries) links += e.kind == EntryKind::Link;
  EXPECT_EQ(links, 2);

  testing::FakeClock clock;
  ServedTree tree(prims, clock);
  testing::Roots roots{"C"};
  tree.SetRoots(roots.drives);
  std::vector<std::string> listed = Listed(tree, "C:");
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"IN", "INSIDE"}));
  EXPECT_EQ(Read(tree, "C:\\OUT\\SECRET.TXT"), "(none)");
  EXPECT_EQ(Read(tree, "C:\\IN\\OK.TXT"), "ok");
  // Removing the link inside removes the link, never what it leads to.
  EXPECT_TRUE(tree.RemoveFile("C:\\IN").Ok());
  EXPECT_EQ(TempDir::Read(tmp.Path() / "C/INSIDE/OK.TXT"), "ok");
  EXPECT_FALSE(tree.RemoveFile("C:\\OUT").Ok());
  EXPECT_EQ(TempDir::Read(tmp.Path() / "bait/SECRET.TXT"), "secret");
}

}  // namespace
}  // namespace comdrive
