// The served tree over the real file primitives on a temporary directory:
// how served paths map to host files, and that nothing outside the served
// roots can be reached.
#include "files/served/served_tree.h"
#include "files/dir_listing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>

#include "platform/posix/posix_file_primitives.h"
#include "files/short_names.h"
#include "support/fakes.h"
#include "support/served_view.h"
#include "support/temp_dir.h"

namespace comdrive {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

class ServedTreePosixTest : public ::testing::Test {
 protected:
  ServedTreePosixTest() {
    tmp.Mkdir("c");  // the folder of drive C, found in any case
    tmp.Mkdir("served");
    tmp.Write("c/readme.txt", "hello");
    tmp.Write("c/SUB/inner.txt", "inner");
    tmp.Write("served/data.txt", "data");
    tmp.Write("outside/secret.txt", "secret");
    fs::create_symlink(tmp.Path() / "outside", tmp.Path() / "c/escape");
    fs::create_symlink(tmp.Path() / "outside/secret.txt", tmp.Path() / "c/secret-link");
    fs::create_symlink(tmp.Path() / "c/readme.txt", tmp.Path() / "c/inside-link");
    hostFs.SetRoots(roots.drives);
  }
  bool Exists(const char* relative) { return fs::exists(fs::symlink_status(tmp.Path() / relative)); }

  TempDir tmp;
  testing::Roots roots{"C", {"served"}};
  PosixFilePrimitives primitives;
  testing::FakeClock clock;
  ServedTree hostFs{primitives, clock};
};

TEST_F(ServedTreePosixTest, NamesAreFoundInAnyCase) {
  std::FILE* f = testing::OpenServed(hostFs, "C:\\README.TXT", false);
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, 5, f), 5u);
  EXPECT_STREQ(buf, "hello");
  std::fclose(f);
  f = testing::OpenServed(hostFs, "C:\\sub\\INNER.TXT", false);
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
  f = testing::OpenServed(hostFs, "SERVED\\DATA.TXT", false);
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
  // A link that stays inside a root is followed.
  f = testing::OpenServed(hostFs, "C:\\INSIDE-LINK", false);
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
}

TEST_F(ServedTreePosixTest, CreateUsesTheExistingNameOrTheNameAsSent) {
  std::FILE* f = testing::OpenServed(hostFs, "C:\\README.TXT", true);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "c/readme.txt"), "");  // emptied, not a second file
  EXPECT_FALSE(Exists("c/README.TXT"));
  f = testing::OpenServed(hostFs, "C:\\NEW.TXT", true);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(Exists("c/NEW.TXT"));
}

TEST_F(ServedTreePosixTest, DirectoriesAreNoFiles) {
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\SUB", false), nullptr);
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\SUB", true), nullptr);
  EXPECT_FALSE(hostFs.RemoveFile("C:\\SUB").Ok());
  EXPECT_TRUE(Exists("c/SUB"));
}

TEST_F(ServedTreePosixTest, EscapesAreRefusedWithNothingChanged) {
  struct Case {
    const char* what;
    const char* path;
  } cases[] = {
      {"parent of a root", "C:\\..\\outside\\secret.txt"},
      {"name holding a parent step", "C:\\SUB\\..\\..\\OUTSIDE\\SECRET.TXT"},
      {"directory link pointing outside", "C:\\ESCAPE\\SECRET.TXT"},
      {"absolute host path", "\\etc\\passwd"},
      {"unserved drive", "D:\\x"},
      {"no drive at all", "?:\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::OpenServed(hostFs, c.path, false), nullptr) << c.what;
    EXPECT_EQ(testing::OpenServed(hostFs, c.path, true), nullptr) << c.what;
    EXPECT_FALSE(hostFs.RemoveFile(c.path).Ok()) << c.what;
    EXPECT_FALSE(hostFs.RenameFile(c.path, "C:\\TAKEN.TXT").Ok()) << c.what;
    EXPECT_FALSE(hostFs.RenameFile("C:\\README.TXT", c.path).Ok()) << c.what;
    EXPECT_FALSE(hostFs.MakeDirectory(c.path).Ok()) << c.what;
  }
  // A link inside a root that points outside is not followed.
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\SECRET-LINK", false), nullptr);
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\SECRET-LINK", true), nullptr);
  EXPECT_EQ(TempDir::Read(tmp.Path() / "outside/secret.txt"), "secret");
  EXPECT_TRUE(Exists("c/readme.txt"));
  EXPECT_FALSE(Exists("c/TAKEN.TXT"));
  EXPECT_FALSE(Exists("x"));
  // A folder beside the root whose name begins as the root's does is
  // outside it too: the link is no way to the root's own X\F.TXT.
  tmp.Write("c/x/f.txt", "inside");
  tmp.Write("cx/f.txt", "beside");
  fs::create_symlink("../cx/f.txt", tmp.Path() / "c/near-link");
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\NEAR-LINK", false), nullptr);
  EXPECT_EQ(hostFs.StartSearch("C:\\ESCAPE"), nullptr);
  EXPECT_EQ(hostFs.StartSearch("C:\\.."), nullptr);
  EXPECT_EQ(hostFs.StartSearch(""), nullptr);
}

TEST_F(ServedTreePosixTest, ALinkIsRemovedItselfAndRootsAreNeverRemoved) {
  // Removing a link inside a root removes the link, not what it points to.
  EXPECT_TRUE(hostFs.RemoveFile("C:\\INSIDE-LINK").Ok());
  EXPECT_FALSE(Exists("c/inside-link"));
  EXPECT_EQ(TempDir::Read(tmp.Path() / "c/readme.txt"), "hello");
  // A link that leads out is not there at all, not even to be removed.
  EXPECT_FALSE(hostFs.RemoveFile("C:\\SECRET-LINK").Ok());
  EXPECT_TRUE(Exists("c/secret-link"));
  EXPECT_EQ(TempDir::Read(tmp.Path() / "outside/secret.txt"), "secret");
  EXPECT_FALSE(hostFs.RenameFile("SERVED", "C:\\MOVED").Ok());
  EXPECT_TRUE(Exists("served"));
}

TEST_F(ServedTreePosixTest, ListingsHideLinksThatLeadOut) {
  std::vector<std::string> names = testing::ListedNames(hostFs, "C:");
  // A letter drive's folder stands for a root: no dot entries. Sorted
  // without regard to case.
  EXPECT_EQ(names, (std::vector<std::string>{MakeAlias("inside-link", 0), "readme.txt", "SUB"}));
  EXPECT_EQ(testing::ListedNames(hostFs, "SERVED"), (std::vector<std::string>{".", "..", "data.txt"}));
}

TEST_F(ServedTreePosixTest, ListingSeesChangesMadeSinceTheLastOne) {
  auto names = [&] { return testing::ListedNames(hostFs, "SERVED"); };
  // A directory last changed a while ago: its listing may be kept.
  fs::last_write_time(tmp.Path() / "served", fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(names(), (std::vector<std::string>{".", "..", "data.txt"}));
  tmp.Write("served/added.txt", "");
  EXPECT_EQ(names(), (std::vector<std::string>{".", "..", "added.txt", "data.txt"}));
  fs::remove(tmp.Path() / "served/data.txt");
  EXPECT_EQ(names(), (std::vector<std::string>{".", "..", "added.txt"}));
}

// The server's own changes are patched into the kept listing (a folder of
// thousands is not read again for each new file): what it lists is what a
// fresh read gives, and another program's change made meanwhile shows once
// the changes pause.
TEST_F(ServedTreePosixTest, OwnChangesArePatchedInAndOthersShowWhenTheyPause) {
  auto names = [&] { return testing::ListedNames(hostFs, "SERVED"); };
  EXPECT_EQ(names(), (std::vector<std::string>{".", "..", "data.txt"}));
  std::FILE* f = testing::OpenServed(hostFs, "SERVED\\NEW.TXT", true);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_TRUE(hostFs.MakeDirectory("SERVED\\DIR").Ok());
  ASSERT_TRUE(hostFs.RenameFile("SERVED\\DATA.TXT", "SERVED\\MOVED.TXT").Ok());
  ASSERT_TRUE(hostFs.RenameFile("SERVED\\NEW.TXT", "SERVED\\DIR\\NEW.TXT").Ok());
  std::vector<std::string> patched = names();
  EXPECT_EQ(patched, (std::vector<std::string>{".", "..", "DIR", "MOVED.TXT"}));
  EXPECT_EQ(testing::ListedNames(hostFs, "SERVED\\DIR"), (std::vector<std::string>{".", "..", "NEW.TXT"}));
  ASSERT_TRUE(hostFs.RemoveFile("SERVED\\MOVED.TXT").Ok());
  tmp.Write("served/other.txt", "");  // by another program, in the same moment
  clock.Advance(200);  // the server's own changes have paused: the folder is read again
  EXPECT_EQ(names(), (std::vector<std::string>{".", "..", "DIR", "other.txt"}));
}

TEST_F(ServedTreePosixTest, TimesOutsideTheFatRangeAreClamped) {
  fs::last_write_time(tmp.Path() / "c/readme.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 60));
  DirListing listing(roots.drives, hostFs);
  DirEntryFields e;
  ASSERT_TRUE(listing.FirstEntry("C:", e));
  ASSERT_TRUE(listing.NextEntry(e));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.name), 11), "readme  txt");
  EXPECT_EQ(e.date, (0u << 9) | (1u << 5) | 1u);
  EXPECT_EQ(e.time, 0u);
}

TEST_F(ServedTreePosixTest, ALinkIsCheckedAgainWhenTheTreeChangesUnderIt) {
  // M\L leads inside, to Q2\B; Q\B leads out to a bait folder of the test's own.
  tmp.Write("c/Q2/B/inner.txt", "inner");
  tmp.Mkdir("c/M");
  fs::create_symlink("../Q2/B", tmp.Path() / "c/M/L");
  tmp.Write("bait/etc/passwd", "bait-secret");
  tmp.Mkdir("c/Q");
  fs::create_symlink(tmp.Path() / "bait/etc", tmp.Path() / "c/Q/B");
  // Folders read a moment after their last change are kept as read: their
  // times are set well past.
  for (const char* folder : {"c", "c/M", "c/Q", "c/Q2", "c/Q2/B"}) {
    fs::last_write_time(tmp.Path() / folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  EXPECT_EQ(testing::ReadServed(hostFs, "C:\\M\\L\\INNER.TXT"), "inner");
  EXPECT_EQ(testing::ListedNames(hostFs, "C:\\M\\L"), (std::vector<std::string>{".", "..", "inner.txt"}));

  // The client moves Q2 away and the folder holding the outward link into
  // its place; M, which holds the link, does not change.
  ASSERT_TRUE(hostFs.RenameFile("C:\\Q2", "C:\\Q3").Ok());
  ASSERT_TRUE(hostFs.RenameFile("C:\\Q", "C:\\Q2").Ok());
  EXPECT_EQ(testing::ReadServed(hostFs, "C:\\M\\L\\PASSWD"), "(none)");
  EXPECT_EQ(hostFs.StartSearch("C:\\M\\L"), nullptr);
  EXPECT_EQ(testing::ListedNames(hostFs, "C:\\M"), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\M\\L\\NEW.TXT", true), nullptr);
  EXPECT_EQ(testing::OpenServed(hostFs, "C:\\M\\L\\PASSWD", true), nullptr);
  EXPECT_FALSE(hostFs.RemoveFile("C:\\M\\L\\PASSWD").Ok());
  EXPECT_FALSE(hostFs.MakeDirectory("C:\\M\\L\\SUB").Ok());
  EXPECT_EQ(TempDir::Read(tmp.Path() / "bait/etc/passwd"), "bait-secret");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path() / "bait/etc"), fs::directory_iterator()), 1);

  // Put back, the link leads inside again.
  ASSERT_TRUE(hostFs.RenameFile("C:\\Q2", "C:\\Q").Ok());
  ASSERT_TRUE(hostFs.RenameFile("C:\\Q3", "C:\\Q2").Ok());
  EXPECT_EQ(testing::ReadServed(hostFs, "C:\\M\\L\\INNER.TXT"), "inner");
}

TEST_F(ServedTreePosixTest, AFileThatLostItsNameIsToldApart) {
  std::FILE* f = testing::OpenServed(hostFs, "C:\\NEW.DAT", true);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(hostFs.StillNamed(f, "C:\\NEW.DAT").Ok());
  fs::rename(tmp.Path() / "c/NEW.DAT", tmp.Path() / "c/OTHER.DAT");
  tmp.Write("c/NEW.DAT", "another file under the name");
  EXPECT_FALSE(hostFs.StillNamed(f, "C:\\NEW.DAT").Ok());
  fs::remove(tmp.Path() / "c/OTHER.DAT");
  fs::remove(tmp.Path() / "c/NEW.DAT");
  EXPECT_FALSE(hostFs.StillNamed(f, "C:\\NEW.DAT").Ok());
  std::fclose(f);
}

TEST_F(ServedTreePosixTest, ARootIsTakenAsGivenWhereItExists) {
  // A root beside a case twin of itself: the one named is served.
  tmp.Write("dos/data/mine.txt", "mine");
  tmp.Write("dos/Data/twin.txt", "twin");
  std::string given = (tmp.Path() / "dos/data").string();
  std::string upper = given;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  testing::Roots asGiven{"", {given.c_str()}};
  ServedTree tree{primitives, clock};
  tree.SetRoots(asGiven.drives);
  EXPECT_EQ(testing::ReadServed(tree, upper + "\\MINE.TXT"), "mine");
  EXPECT_EQ(testing::ReadServed(tree, upper + "\\TWIN.TXT"), "(none)");
  EXPECT_EQ(tree.RootProblem(0), nullptr);
  // Where the path as given does not exist, a component is found in any case.
  std::string other = (tmp.Path() / "DOS/DATA").string();
  testing::Roots missing{"", {other.c_str()}};
  tree.SetRoots(missing.drives);
  EXPECT_EQ(testing::ReadServed(tree, upper + "\\TWIN.TXT"), "twin");  // "Data" is first in byte order
  std::string nowhere = (tmp.Path() / "nowhere").string();
  testing::Roots absent{"", {nowhere.c_str()}};
  tree.SetRoots(absent.drives);
  EXPECT_NE(tree.RootProblem(0), nullptr);
}

}  // namespace
}  // namespace comdrive
