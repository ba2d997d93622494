#include "files/dir_listing.h"
#include "files/short_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>

#include <chrono>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/served_drives.h"

namespace comdrive {
namespace {

using testing::ServedDrives;

const std::uint8_t kAll[11] = {'*', '*', '*', '*', '*', '*', '*', '*', '*', '*', '*'};
const std::uint8_t kFull[11] = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};

struct Entry {
  std::string name;
  std::uint8_t attribute;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
};

std::vector<Entry> Parse(const std::uint8_t* out, std::int32_t bytes) {
  std::vector<Entry> v;
  for (std::int32_t i = 0; i < bytes; i += 32) {
    const std::uint8_t* e = out + i;
    v.push_back(Entry{std::string(reinterpret_cast<const char*>(e), 11), e[11],
                      static_cast<std::uint16_t>(e[22] | e[23] << 8), static_cast<std::uint16_t>(e[24] | e[25] << 8),
                      static_cast<std::uint32_t>(e[28] | e[29] << 8 | e[30] << 16 | static_cast<std::uint32_t>(e[31]) << 24)});
  }
  return v;
}

std::vector<std::string> Names(const std::vector<Entry>& v) {
  std::vector<std::string> n;
  for (const Entry& e : v) n.push_back(e.name);
  return n;
}

class DirListingTest : public ::testing::Test {
 protected:
  std::vector<Entry> List(const char* work, std::int32_t budget, const std::uint8_t* pattern, std::uint8_t mask) {
    served.Work(work);
    std::int32_t n = listing.ListDirectory(out, budget, pattern, mask);
    EXPECT_STREQ(served.drives.WorkPath(), work);  // left as it was found
    EXPECT_EQ(n % 32, 0);
    return Parse(out, n);
  }
  ServedDrives served{"C", {"ROOTDIR"}};
  DirListing listing{served.drives, *served.fs};
  std::uint8_t out[16384];
};

TEST_F(DirListingTest, BareDriveGetsADotEntryForDirectoryMasks) {
  served.tmp.Write("C/FOO.TXT", "12345");
  served.tmp.Mkdir("C/GAMES");
  auto dirs = List("C:", 32, kFull, 0x10);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].name, ".          ");
  EXPECT_EQ(dirs[0].attribute, 0x10);
  EXPECT_EQ(dirs[0].time, 0xFFFF);
  EXPECT_EQ(dirs[0].date, 0xFFFF);
  EXPECT_EQ(dirs[0].size, 0u);

  EXPECT_EQ(Names(List("C:", 1000, kAll, 0x10)), (std::vector<std::string>{".          ", "GAMES      "}));
  auto files = List("C:", 1000, kAll, 0x00);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "FOO     TXT");
  EXPECT_EQ(files[0].attribute & 0x20, 0x20);
  EXPECT_EQ(files[0].size, 5u);
  // With a trailing backslash the drive is no longer bare: no "." entry.
  EXPECT_EQ(Names(List("C:\\", 1000, kAll, 0x10)), (std::vector<std::string>{"GAMES      "}));
}

TEST_F(DirListingTest, SubdirectoryListsItsOwnDotEntries) {
  served.tmp.Mkdir("C/SUB/INNER");
  served.tmp.Write("C/SUB/A.TXT", "");
  auto v = List("C:\\SUB", 1000, kAll, 0x10);
  EXPECT_EQ(Names(v), (std::vector<std::string>{".          ", "..         ", "INNER      "}));
  // Directories have no size, as on FAT (a POSIX system gives its block size).
  for (const Entry& e : v) EXPECT_EQ(e.size, 0u) << e.name;
  // "?" does not match a blank, so neither dot entry nor A.TXT fills it.
  EXPECT_TRUE(List("C:\\SUB", 1000, kFull, 0x10).empty());
  EXPECT_TRUE(List("C:\\SUB", 1000, kFull, 0x00).empty());
}

TEST_F(DirListingTest, AFileThatChangesShowsItsNewSizeAndDate) {
  // Rewritten in place (by a client's CREA and WRIT, or by a program on the
  // host): the folder itself does not change, the listing must.
  served.tmp.Write("C/A.TXT", "one");
  std::filesystem::last_write_time(served.tmp.Path() / "C/A.TXT",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  // The folder has settled, its listing may be kept: its time is set well
  // past, or where the system sets no folder's time that way (Windows), it
  // is waited for.
  std::error_code ec;
  std::filesystem::last_write_time(served.tmp.Path() / "C",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), ec);
  if (ec) usleep(200 * 1000);
  auto before = List("C:", 1000, kAll, 0x00);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].size, 3u);
  served.tmp.Write("C/A.TXT", "longer content");
  served.clock.Advance(1000);  // details are kept for a second
  auto after = List("C:", 1000, kAll, 0x00);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].size, 14u);
  EXPECT_NE(after[0].date * 65536u + after[0].time, before[0].date * 65536u + before[0].time);
}

TEST_F(DirListingTest, ReservedBytesCarryNothingFromEarlierReplies) {
  served.tmp.Write("C/A.TXT", "");
  std::memset(out, 0xAB, sizeof out);
  auto v = List("C:", 64, kAll, 0x10);
  ASSERT_EQ(v.size(), 1u);  // the "." entry of the bare drive
  for (int i : {12, 13, 17, 21, 26, 27}) EXPECT_EQ(out[i], 0) << i;
  std::memset(out, 0xAB, sizeof out);
  ASSERT_EQ(List("C:", 64, kAll, 0x00).size(), 1u);
  for (int i : {12, 13, 17, 21, 26, 27}) EXPECT_EQ(out[i], 0) << i;
}

TEST_F(DirListingTest, HiddenNeverSystemAndReadOnlyShown) {
  served.tmp.Write("C/.hidden", "");
  served.tmp.Write("C/ro.txt", "");
  std::filesystem::permissions(served.tmp.Path() / "C/ro.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  auto v = List("C:", 1000, kAll, 0x00);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].name, "ro      txt");  // case kept
  EXPECT_EQ(v[0].attribute, 0x21);
}

TEST_F(DirListingTest, PatternsMatchPositionByPosition) {
  for (const char* n : {"FOO.TXT", "FOO.BAS", "BAR.TXT", "LONGNAME.HTML", "ABCDEFGH.IJK"}) served.tmp.Write(std::string("C/") + n, "");
  const std::uint8_t txt[11] = {'*', '*', '*', '*', '*', '*', '*', '*', 'T', 'X', 'T'};
  EXPECT_EQ(Names(List("C:", 1000, txt, 0)), (std::vector<std::string>{"BAR     TXT", "FOO     TXT"}));
  const std::uint8_t foo[11] = {'F', 'O', 'O', ' ', ' ', ' ', ' ', ' ', '?', '?', '?'};
  EXPECT_EQ(Names(List("C:", 1000, foo, 0)), (std::vector<std::string>{"FOO     BAS", "FOO     TXT"}));
  // A name that is no short name is listed by a short name made from it
  // (the file system's own where it keeps one).
  std::vector<std::string> all = Names(List("C:", 1000, kFull, 0));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], "ABCDEFGHIJK");
  EXPECT_EQ(all[1].substr(0, 5), "LONG~") << all[1];
  EXPECT_EQ(all[1].substr(8), "HTM") << all[1];
}

TEST_F(DirListingTest, PatternsMatchWithoutRegardToCase) {
  // What a DOS client sends for DIR *.TXT and DIR READ*.*: upper case.
  for (const char* n : {"readme.txt", "SHOUT.TXT", "Notes.Txt", "other.bas"}) served.tmp.Write(std::string("C/") + n, "");
  const std::uint8_t txt[11] = {'*', '*', '*', '*', '*', '*', '*', '*', 'T', 'X', 'T'};
  std::vector<std::string> found = Names(List("C:", 1000, txt, 0));
  std::sort(found.begin(), found.end());
  // The names themselves keep their case.
  EXPECT_EQ(found, (std::vector<std::string>{"Notes   Txt", "SHOUT   TXT", "readme  txt"}));
  const std::uint8_t read[11] = {'R', 'E', 'A', 'D', '*', '*', '*', '*', '?', '?', '?'};
  EXPECT_EQ(Names(List("C:", 1000, read, 0)), (std::vector<std::string>{"readme  txt"}));
  // National letters too, as DOS upper-cases them in code page 437: DIR MÜ*.*
  // finds Müller.txt, listed in its own case.
  // Named as UTF-8 on every build (a narrow path would be the ANSI code
  // page's on Windows).
  std::ofstream(served.tmp.Path() / "C" / std::filesystem::path(u8"M\u00fcller.txt")) << "";
  const std::uint8_t mue[11] = {'M', 0x9A, '*', '*', '*', '*', '*', '*', '?', '?', '?'};
  EXPECT_EQ(Names(List("C:", 1000, mue, 0)), (std::vector<std::string>{"M\x81ller  txt"}));
}

TEST_F(DirListingTest, Budgets) {
  for (int i = 0; i < 600; ++i) served.tmp.Write("C/F" + std::to_string(i), "");
  struct Case {
    std::int32_t budget;
    std::size_t entries;
  } cases[] = {{31, 0}, {-64, 0}, {32, 1}, {100, 3}, {16384, 512}};
  for (const Case& c : cases) EXPECT_EQ(List("C:", c.budget, kAll, 0).size(), c.entries) << c.budget;
  // Every listing starts afresh: the first entries each time.
  EXPECT_EQ(Names(List("C:", 64, kAll, 0)), Names(List("C:", 64, kAll, 0)));
}

TEST_F(DirListingTest, UnknownDirectoryAndUnservedPlaces) {
  EXPECT_TRUE(List("C:\\NOWHERE", 1000, kAll, 0x10).empty());
  EXPECT_TRUE(List("", 1000, kAll, 0x10).empty());
  // A "?:" slot selected and listed for directories shows just its "." entry.
  EXPECT_EQ(Names(List("?:", 1000, kAll, 0x10)), (std::vector<std::string>{".          "}));
}

TEST_F(DirListingTest, DriveExists) {
  served.tmp.Mkdir("ROOTDIR");
  EXPECT_FALSE(listing.DriveExists(0));  // empty letter drive
  EXPECT_TRUE(listing.DriveExists(1));  // empty root path: its own "."
  EXPECT_FALSE(listing.DriveExists(2));  // "?:"
  EXPECT_FALSE(listing.DriveExists(6));
  served.tmp.Write("C/.only-hidden", "");
  EXPECT_TRUE(listing.DriveExists(0));  // any entry counts
}

// Never the low 32 bits, which would show a short file.
TEST_F(DirListingTest, SizeOfFourGiBOrMoreIsTheLargestADosClientHolds) {
  std::filesystem::path big = served.tmp.Write("C/BIG.BIN", "");
  std::error_code ec;
  std::filesystem::resize_file(big, (1ull << 32) + 10, ec);
  if (ec) GTEST_SKIP() << "no sparse files here";
  auto v = List("C:", 32, kAll, 0);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].size, 0xFFFFFFFFu);
}

TEST(DirListingStatic, MatchAttributes) {
  EXPECT_TRUE(DirListing::MatchAttributes(0x10, 0x10));
  EXPECT_FALSE(DirListing::MatchAttributes(0x20, 0x10));
  EXPECT_TRUE(DirListing::MatchAttributes(0x20, 0x00));
  EXPECT_TRUE(DirListing::MatchAttributes(0x24, 0x00));  // system is shown
  EXPECT_FALSE(DirListing::MatchAttributes(0x22, 0x22));  // hidden never
  EXPECT_FALSE(DirListing::MatchAttributes(0x12, 0x10));
}

}  // namespace
}  // namespace comdrive
