// The rules of the served tree on an in-memory file system: short names and
// their aliases, where a name is accepted, and that nothing outside the
// served roots can be reached.
#include "files/served/served_tree.h"

#include <gtest/gtest.h>

#include <functional>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "drives/names.h"
#include "files/dir_listing.h"
#include "files/file_maintenance.h"
#include "files/file_table.h"
#include "files/short_names.h"
#include "wire/code_page.h"
#include "support/memory_file_primitives.h"
#include "support/fakes.h"
#include "support/served_view.h"

namespace comdrive {
namespace {

using testing::MemoryFilePrimitives;

class ServedTreeTest : public ::testing::Test {
 protected:
  ServedTreeTest() {
    mem.Dir("/work/C");
    mem.Dir("/work/served");
    mem.File("/bait/secret.txt", "secret");
    mem.Dir("/bait/inner");
  }
  void Serve() { tree.SetRoots(roots.drives); }

  std::vector<std::string> Listed(const std::string& dir) { return testing::ListedNames(tree, dir); }
  std::string Read(const std::string& path) { return testing::ReadServed(tree, path); }

  MemoryFilePrimitives mem;
  testing::FakeClock clock;
  ServedTree tree{mem, clock};
  testing::Roots roots{"C", {"served"}};
};

// The host name of the entry an operation acts on comes from the
// operation's own walk: asking for it opens no folder more.
TEST_F(ServedTreeTest, TheHostNameOfAnEntryComesFromTheOperationsOwnWalk) {
  struct Case {
    const char* what;
    std::function<FsResult(std::string*)> run;
    const char* host;
  } cases[] = {
      {"open", [&](std::string* h) {
         std::FILE* f = nullptr;
         FsResult r = tree.OpenFile("C:\\SUB\\DEEP\\OLD.TXT", OpenFor::Reading, f, h);
         if (f != nullptr) std::fclose(f);
         return r;
       }, "old.txt"},
      {"remove", [&](std::string* h) { return tree.RemoveFile("C:\\SUB\\DEEP\\OLD.TXT", h); }, "old.txt"},
      {"rename", [&](std::string* h) {
         return tree.RenameFile("C:\\SUB\\DEEP\\OLD.TXT", "C:\\SUB\\DEEP\\NEW.TXT", h);
       }, "old.txt"},
      {"replace", [&](std::string* h) {
         return tree.ReplaceFile("C:\\SUB\\DEEP\\NEW.TMP", "C:\\SUB\\DEEP\\OLD.TXT", nullptr, h);
       }, "old.txt"},
  };
  for (const Case& c : cases) {
    int opens[2] = {};
    for (int asked = 0; asked < 2; ++asked) {
      mem.Erase("/work/C/sub/deep/NEW.TXT");  // as the rename made it
      mem.File("/work/C/sub/deep/old.txt", "o");
      mem.File("/work/C/sub/deep/new.tmp", "n");
      Serve();
      std::string host = "stale";
      int before = mem.folderOpens;
      FsResult r = c.run(asked ? &host : nullptr);
      EXPECT_TRUE(r.Ok()) << c.what << " " << asked << ": " << tree.Describe(r);
      opens[asked] = mem.folderOpens - before;
      if (asked) {
        EXPECT_EQ(host, c.host) << c.what;
      }
    }
    EXPECT_EQ(opens[1], opens[0]) << c.what;
    EXPECT_GT(opens[0], 0) << c.what;
  }
  // A request refused before its walk still names the entry.
  DriveSetup setup = roots.drives.Setup();
  setup.ReadOnlyDrives = "C";
  roots.drives.SetUp(setup);
  roots.drives.InitDrives();
  Serve();
  std::string host;
  EXPECT_EQ(tree.RemoveFile("C:\\SUB\\DEEP\\OLD.TXT", &host).failure, FsFailure::ReadOnlyDrive);
  EXPECT_EQ(host, "old.txt");
  EXPECT_EQ(tree.RemoveFile("C:\\SUB\\DEEP\\NONE.TXT", &host).failure, FsFailure::ReadOnlyDrive);
  EXPECT_EQ(host, "");
}

bool LooksLikeAnAlias(const std::string& alias, const std::string& start, const std::string& ext) {
  std::size_t dot = alias.find('.');
  std::string base = alias.substr(0, dot);
  return IsValidShortName(alias) && alias == UpperAscii(alias) && base.rfind(start + "~", 0) == 0 &&
         base.size() == start.size() + 4 && (dot == std::string::npos ? ext.empty() : alias.substr(dot + 1) == ext);
}

TEST(ShortNames, ValidShortNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"README.TXT", true}, {"readme.txt", true}, {"A", true},          {"ABCDEFGH.ABC", true},
      {"{x}~1.$$$", true},  {"ABCDEFGHI", false}, {"A.ABCD", false},    {".PROFILE", false},
      {"A.B.C", false},     {"A B.TXT", false},   {"A+B.TXT", false},   {"NAME.", false},
      {"", false},          {"r\xc3\xa9sum.txt", false}, {".", false}, {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidShortName(c.name), c.valid) << c.name;
}

TEST(ShortNames, AliasesAreRecognisableValidAndStable) {
  struct Case {
    const char* name;
    const char* start;  // the leading characters the alias keeps
    const char* ext;
  } cases[] = {
      {"LongFileName.html", "LONG", "HTM"}, {"my document.txt", "MYDO", "TXT"}, {"archive.tar.gz", "ARCH", "GZ"},
      {"report-2024.txt", "REPO", "TXT"},   {"ABCDEFGHIJ", "ABCD", ""},         {"a b.txt", "AB", "TXT"},
      {"notes.markdown", "NOTE", "MAR"},    {".bashrc", "BASH", ""},            {"r\xc3\xa9sum\xc3\xa9.txt", "RSUM", "TXT"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "", ""},
  };
  for (const Case& c : cases) {
    std::string alias = MakeAlias(c.name, 0);
    EXPECT_TRUE(LooksLikeAnAlias(alias, c.start, c.ext)) << c.name << " -> " << alias;
    EXPECT_EQ(MakeAlias(c.name, 0), alias);  // depends on the name alone
    EXPECT_NE(MakeAlias(c.name, 1), alias);  // another round, another form
    for (char ch : alias) EXPECT_LT(static_cast<unsigned char>(ch), 128) << c.name;
  }
  EXPECT_NE(MakeAlias("LongFileName.html", 0), MakeAlias("LongFileName.htm", 0));
}

TEST_F(ServedTreeTest, AStampTheHostRefusesFailsTheClose) {
  Serve();
  FileTable files(tree);
  const std::uint8_t stamp[4] = {0x21, 0x52, 0x00, 0x00};  // 2021-01-01 00:00:00
  for (bool refuse : {false, true}) {
    mem.refuseTimes = refuse;
    std::int32_t slot = -1;
    ASSERT_TRUE(files.CreateForWrite("C:\\NEW.TXT", slot).Ok());
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(files.CloseFileSlot(stamp, slot).failure, refuse ? FsFailure::NoPermission : FsFailure::None) << refuse;
  }
}

TEST_F(ServedTreeTest, EveryEntryIsListedUnderAUniqueShortName) {
  const char* names[] = {"LongFileName.html", "my document.txt", "archive.tar.gz", "report-2024.txt",
                         "ABCDEFGHIJ",        "a b.txt",         "notes.markdown", "Same.txt",
                         "SAME.TXT",          "same.txt",        "readme.txt",     "OK.TXT",
                         "r\xc3\xa9sum\xc3\xa9.txt", "caf\xc3\xa9.txt", "CAF\xc3\x89.TXT"};
  for (const char* n : names) mem.File(std::string("/work/C/") + n, n);
  mem.Dir("/work/C/Long Directory Name");
  Serve();
  std::vector<std::string> listed = Listed("C:");
  ASSERT_EQ(listed.size(), std::size(names) + 1);
  const CodePage& cp437 = *CodePage::Find(437);
  std::set<std::string> upper;
  for (const std::string& l : listed) {
    EXPECT_TRUE(IsValidDosName(l)) << l;
    EXPECT_TRUE(upper.insert(cp437.Upper(l)).second) << "twice: " << l;
  }
  // A name code page 437 spells is listed in its bytes, case kept; of
  // twins under DOS's upper case (e acute and E acute alike) one keeps it.
  EXPECT_NE(std::find(listed.begin(), listed.end(), "r\x82sum\x82.txt"), listed.end());
  EXPECT_EQ(upper.count("CAF\x90.TXT"), 1u);
  // Valid short names keep their case; of case twins the first in byte
  // order keeps its name, the others get aliases.
  EXPECT_EQ(upper.count("SAME.TXT"), 1u);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "SAME.TXT"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "readme.txt"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "OK.TXT"), listed.end());
  // Every entry reads back its own content by the name it is listed under.
  for (const std::string& l : listed) {
    if (l == MakeAlias("Long Directory Name", 0)) continue;
    std::string content = Read("C:\\" + l);
    EXPECT_NE(std::find(std::begin(names), std::end(names), content), std::end(names)) << l << ": " << content;
  }
  EXPECT_EQ(Read("C:\\" + MakeAlias("Same.txt", 0)), "Same.txt");
  EXPECT_EQ(Read("C:\\" + MakeAlias("same.txt", 0)), "same.txt");
  EXPECT_EQ(Read("C:\\SAME.TXT"), "SAME.TXT");
  EXPECT_EQ(Read("C:\\Same.txt"), "Same.txt");  // the exact name still answers
  EXPECT_EQ(Read("C:\\README.TXT"), "readme.txt");
  // The long directory is entered by its alias.
  mem.File("/work/C/Long Directory Name/INSIDE.TXT", "inside");
  std::string dir = "C:\\" + MakeAlias("Long Directory Name", 0);
  EXPECT_EQ(Listed(dir), (std::vector<std::string>{".", "..", "INSIDE.TXT"}));
  EXPECT_EQ(Read(dir + "\\INSIDE.TXT"), "inside");
}

TEST_F(ServedTreeTest, AliasesStayWhenSiblingsComeAndGoAndAfterARestart) {
  for (const char* n : {"LongFileName.html", "another long name.txt", "third-long-name.doc"}) {
    mem.File(std::string("/work/C/") + n);
  }
  Serve();
  std::vector<std::string> before = Listed("C:");
  mem.File("/work/C/LongFileName.htm");  // a sibling with a similar name
  mem.Erase("/work/C/third-long-name.doc");
  std::vector<std::string> after = Listed("C:");
  EXPECT_NE(std::find(after.begin(), after.end(), before[0]), after.end());
  EXPECT_NE(std::find(after.begin(), after.end(), before[1]), after.end());
  ServedTree restarted(mem, clock);
  restarted.SetRoots(roots.drives);
  EXPECT_EQ(testing::ListedNames(restarted, "C:"), after);
}

TEST_F(ServedTreeTest, AnAliasNeverEqualsAnotherName) {
  // A host file already bears the alias the long name would get.
  std::string taken = MakeAlias("LongFileName.html", 0);
  mem.File("/work/C/LongFileName.html", "long");
  mem.File("/work/C/" + taken, "short");
  Serve();
  std::vector<std::string> listed = Listed("C:");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NE(UpperAscii(listed[0]), UpperAscii(listed[1]));
  EXPECT_EQ(Read("C:\\" + taken), "short");
  std::string other = listed[0] == taken ? listed[1] : listed[0];
  EXPECT_EQ(other, MakeAlias("LongFileName.html", 1));
  EXPECT_EQ(Read("C:\\" + other), "long");
}

TEST_F(ServedTreeTest, TheFileSystemsOwnShortNamesAreListedAndAccepted) {
  // A file system that keeps short names lists them; an entry without one
  // gets an alias, never one of those short names.
  mem.File("/work/C/LongFileName.html", "page");
  mem.shortNames["/work/C/LongFileName.html"] = "LONGFI~1.HTM";
  mem.File("/work/C/Another long name.txt", "other");
  mem.File("/work/C/Third long name.txt", "third");
  mem.shortNames["/work/C/Third long name.txt"] = MakeAlias("Another long name.txt", 0);
  Serve();
  std::vector<std::string> listed = Listed("C:");
  std::set<std::string> names(listed.begin(), listed.end());
  std::string another = MakeAlias("Another long name.txt", 1);
  EXPECT_EQ(names, (std::set<std::string>{"LONGFI~1.HTM", MakeAlias("Another long name.txt", 0), another}));
  EXPECT_EQ(Read("C:\\longfi~1.htm"), "page");
  EXPECT_EQ(Read("C:\\" + another), "other");
  EXPECT_EQ(Read("C:\\" + MakeAlias("Another long name.txt", 0)), "third");
}

TEST_F(ServedTreeTest, AnAliasIsAcceptedWhereverTheNameIs) {
  mem.File("/work/C/LongFileName.html", "page");
  mem.File("/work/C/Other Long Name.txt", "other");
  mem.Dir("/work/C/Long Directory Name");
  Serve();
  std::string page = MakeAlias("LongFileName.html", 0);
  std::string other = MakeAlias("Other Long Name.txt", 0);
  std::string dir = MakeAlias("Long Directory Name", 0);
  // CREA by alias empties that file; it makes no file of that name.
  std::FILE* f = testing::OpenServed(tree, ("C:\\" + page).c_str(), true);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(mem.nodes["/work/C/LongFileName.html"].content, "");
  EXPECT_FALSE(mem.Has("/work/C/" + page));
  // MDIR of an alias fails as the name would; RNAM onto an alias is refused.
  EXPECT_EQ(tree.MakeDirectory(("C:\\" + dir).c_str()).failure, FsFailure::Exists);
  EXPECT_FALSE(tree.RenameFile(("C:\\" + page).c_str(), ("C:\\" + other).c_str()).Ok());
  EXPECT_TRUE(mem.Has("/work/C/LongFileName.html"));
  // RNAM by the old name's alias; the new name is taken as sent.
  EXPECT_TRUE(tree.RenameFile(("C:\\" + other).c_str(), ("C:\\" + dir + "\\MOVED.TXT").c_str()).Ok());
  EXPECT_EQ(mem.nodes["/work/C/Long Directory Name/MOVED.TXT"].content, "other");
  // DELE by alias.
  EXPECT_TRUE(tree.RemoveFile(("C:\\" + page).c_str()).Ok());
  EXPECT_FALSE(mem.Has("/work/C/LongFileName.html"));
}

TEST_F(ServedTreeTest, PatternsMatchTheListedAlias) {
  mem.File("/work/C/LongFileName.html");
  mem.File("/work/C/short.txt");
  Serve();
  DriveTable drives;
  DriveSetup setup;
  setup.DriveLetters = "C";
  drives.SetUp(setup);
  drives.InitDrives();
  DirListing listing(drives, tree);
  drives.SelectDrive(0);
  std::uint8_t out[1024];
  std::uint8_t pattern[11];
  std::memcpy(pattern, "********HTM", 11);
  std::int32_t n = listing.ListDirectory(out, sizeof out, pattern, 0);
  ASSERT_EQ(n, 32);
  std::uint8_t packed[11];
  PackName(packed, MakeAlias("LongFileName.html", 0).c_str());
  EXPECT_EQ(std::memcmp(out, packed, 11), 0);
}

TEST_F(ServedTreeTest, NothingOutsideTheRootsCanBeReached) {
  mem.File("/work/C/readme.txt", "hello");
  mem.Dir("/work/C/SUB");
  mem.Link("/work/C/escape", "/bait");
  mem.Link("/work/C/Escaping Long Link", "/bait");
  mem.Link("/work/C/secret-link", "/bait/secret.txt");
  mem.Link("/work/C/inside", "/work/C/readme.txt");
  mem.Link("/work/C/over", "/work/served");
  mem.File("/work/served/data.txt", "data");
  Serve();
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"parent of a root", "C:\\..\\bait\\secret.txt"},
      {"steps above the root inside a path", "C:\\SUB\\..\\..\\..\\BAIT\\SECRET.TXT"},
      {"directory link pointing out", "C:\\ESCAPE\\SECRET.TXT"},
      {"alias of a link pointing out", "C:\\" + MakeAlias("Escaping Long Link", 0) + "\\SECRET.TXT"},
      {"file link pointing out", "C:\\SECRET-LINK"},
      {"alias of a file link pointing out", "C:\\" + MakeAlias("secret-link", 0)},
      {"absolute host path", "\\bait\\secret.txt"},
      {"slash inside a name", "C:\\SUB/../../../bait/secret.txt"},
      {"control byte inside a name", "C:\\A\x01.TXT"},
      {"unserved drive", "D:\\x"},
      {"no drive", "?:\\x"},
  };
  for (const Case& c : cases) {
    const char* p = c.path.c_str();
    EXPECT_EQ(testing::OpenServed(tree, p, false), nullptr) << c.what;
    EXPECT_EQ(testing::OpenServed(tree, p, true), nullptr) << c.what;
    EXPECT_FALSE(tree.RemoveFile(p).Ok()) << c.what;
    EXPECT_FALSE(tree.RenameFile(p, "C:\\TAKEN.TXT").Ok()) << c.what;
    EXPECT_FALSE(tree.RenameFile("C:\\README.TXT", p).Ok()) << c.what;
    EXPECT_FALSE(tree.MakeDirectory(p).Ok()) << c.what;
    EXPECT_EQ(tree.StartSearch(c.path.c_str()), nullptr) << c.what;
  }
  EXPECT_EQ(mem.nodes["/bait/secret.txt"].content, "secret");
  EXPECT_EQ(mem.nodes["/bait/secret.txt"].modified, 1'000'000'000);
  EXPECT_TRUE(mem.Has("/bait/inner"));
  EXPECT_TRUE(mem.Has("/work/C/escape"));
  EXPECT_FALSE(mem.Has("/work/C/TAKEN.TXT"));
  for (const std::string& o : mem.opened) EXPECT_EQ(o.find("/bait"), std::string::npos) << o;
  // Links that lead out are not listed; those that stay inside are, and
  // lead where they point.
  std::vector<std::string> listed = Listed("C:");
  EXPECT_EQ(listed, (std::vector<std::string>{"inside", "over", "readme.txt", "SUB"}));
  EXPECT_EQ(Read("C:\\INSIDE"), "hello");
  EXPECT_EQ(Read("C:\\OVER\\DATA.TXT"), "data");
  // A root is never removed or renamed.
  EXPECT_FALSE(tree.RenameFile("SERVED", "C:\\MOVED").Ok());
  EXPECT_FALSE(tree.RemoveFile("C:").Ok());
  EXPECT_TRUE(mem.Has("/work/served"));
}

// A link is read, not followed: where it leads is walked from the held
// folder of the root it lies in, through further links, and only there.
TEST_F(ServedTreeTest, LinksAreWalkedFromTheRootTheyLeadInto) {
  mem.File("/work/C/SUB/IN.TXT", "in");
  mem.File("/work/served/deep/X.TXT", "x");
  mem.Link("/work/C/SUB/UP", "../SUB/IN.TXT");          // a step back, relative to the link's folder
  mem.Link("/work/C/CHAIN", "/work/C/HOP");              // a chain ...
  mem.Link("/work/C/HOP", "/work/served/deep");          // ... into another root
  mem.Link("/work/C/LOOP1", "/work/C/LOOP2");            // a loop never ends a lookup
  mem.Link("/work/C/LOOP2", "/work/C/LOOP1");
  mem.Link("/work/C/NOWHERE", "/work/C/missing.txt");    // leads nowhere
  mem.Link("/work/C/OUTSIDE", "/work/C/../../bait");     // steps out of every root
  Serve();
  EXPECT_EQ(Read("C:\\SUB\\UP"), "in");
  EXPECT_EQ(Read("C:\\CHAIN\\X.TXT"), "x");
  EXPECT_EQ(Listed("C:\\CHAIN"), (std::vector<std::string>{".", "..", "X.TXT"}));
  EXPECT_EQ(Read("C:\\LOOP1"), "(none)");
  EXPECT_EQ(Read("C:\\OUTSIDE\\SECRET.TXT"), "(none)");
  // A link that leads nowhere keeps its name: nothing is made through it.
  EXPECT_EQ(testing::OpenServed(tree, "C:\\NOWHERE", true), nullptr);
  EXPECT_FALSE(tree.MakeDirectory("C:\\NOWHERE").Ok());
  EXPECT_FALSE(mem.Has("/work/C/missing.txt"));
  std::vector<std::string> listed = Listed("C:");
  for (const char* gone : {"LOOP1", "LOOP2", "NOWHERE", "OUTSIDE"}) {
    EXPECT_EQ(std::find(listed.begin(), listed.end(), gone), listed.end()) << gone;
  }
  for (const std::string& o : mem.opened) EXPECT_EQ(o.find("/bait"), std::string::npos) << o;
}

// Bytes of names are characters of the client's code page; the host holds
// the same names in UTF-8, and DOS's upper case of them finds them.
TEST_F(ServedTreeTest, NamesAreTheClientsCodePageOnTheHost) {
  mem.File("/work/C/M\xc3\xbcller.txt", "m");                 // Müller.txt
  mem.File("/work/C/\xe6\x97\xa5\xe6\x9c\xac.txt", "jp");   // no character of it in 437
  mem.File("/work/C/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xba\xd0\xb0\xd0\xb7.txt", "ru");  // Приказ.txt
  Serve();
  EXPECT_EQ(Read("C:\\M\x9aLLER.TXT"), "m");  // as DOS sends MÜLLER.TXT
  std::vector<std::string> listed = Listed("C:");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "M\x81ller.txt"), listed.end());
  // Two names that differ in a national letter stay two files.
  for (const char* name : {"C:\\N\x80.DAT", "C:\\N\x8e.DAT", "C:\\CAF\x90.TXT"}) {
    std::FILE* f = testing::OpenServed(tree, name, true);
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
  }
  EXPECT_TRUE(mem.Has("/work/C/N\xc3\x87.DAT"));  // NÇ.DAT
  EXPECT_TRUE(mem.Has("/work/C/N\xc3\x84.DAT"));  // NÄ.DAT
  EXPECT_TRUE(mem.Has("/work/C/CAF\xc3\x89.TXT"));
  // Names the code page cannot spell keep their ASCII alias.
  for (const std::string& l : Listed("C:")) {
    std::string host;
    EXPECT_TRUE(CodePage::Find(437)->ToHost(l, host)) << l;
  }
  EXPECT_EQ(Read("C:\\" + MakeAlias("\xe6\x97\xa5\xe6\x9c\xac.txt", 0)), "jp");
  // In 866 the Cyrillic name is listed as itself and found as DOS writes it.
  tree.SetCodePage(*CodePage::Find(866));
  listed = Listed("C:");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "\x8f\xe0\xa8\xaa\xa0\xa7.txt"), listed.end());
  EXPECT_EQ(Read("C:\\\x8f\x90\x88\x8a\x80\x87.TXT"), "ru");
}

TEST_F(ServedTreeTest, RootsAreResolvedOnceAndAgainWhenOneDisappears) {
  mem.File("/work/C/A.TXT", "a");
  Serve();
  EXPECT_EQ(Read("C:\\A.TXT"), "a");
  int opened = mem.rootOpens;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Read("C:\\A.TXT"), "a");
  // C is opened once and held; listings are kept while the folder is unchanged.
  EXPECT_EQ(mem.rootOpens, opened);
  EXPECT_EQ(mem.lists, 1);
  // The folder is replaced by another under the same name.
  mem.nodes.erase("/work/C/A.TXT");
  mem.nodes.erase("/work/C");
  mem.File("/work/c/A.TXT", "again");
  EXPECT_EQ(Read("C:\\A.TXT"), "again");
  EXPECT_GT(mem.rootOpens, opened);
}

TEST_F(ServedTreeTest, ARootTextFilledInLaterIsFollowed) {
  // The drive table fills in its roots when the link starts, and again at
  // each INIT.
  mem.File("/work/C/A.TXT", "in c");
  mem.File("/work/A.TXT", "in the start directory");
  DriveTable drives;
  DriveSetup setup;
  setup.DriveLetters = "";
  setup.RootPaths[0] = "";
  drives.SetUp(setup);
  tree.SetRoots(drives);
  EXPECT_EQ(Read("A.TXT"), "(none)");  // nothing is lent before that
  drives.InitDrives();
  EXPECT_EQ(Read("A.TXT"), "in the start directory");  // an empty root is the start directory
  setup.DriveLetters = "C";
  setup.RootPaths[0] = nullptr;
  drives.SetUp(setup);
  drives.InitDrives();
  EXPECT_EQ(Read("C:\\A.TXT"), "in c");
  EXPECT_EQ(Read("A.TXT"), "(none)");
}

TEST_F(ServedTreeTest, FatFieldsOfTheListing) {
  mem.File("/work/served/ro.txt", "12345");
  mem.nodes["/work/served/ro.txt"].writable = false;
  mem.File("/work/served/.hidden");
  mem.File("/work/served/old.txt");
  mem.nodes["/work/served/old.txt"].modified = 0;  // 1970: before the FAT epoch
  mem.Dir("/work/served/sub");
  Serve();
  // As the listing records them.
  DirListing listing(roots.drives, tree);
  DirEntryFields e;
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  std::uint32_t oldDate = 0;
  for (bool more = listing.FirstEntry("SERVED", e); more; more = listing.NextEntry(e)) {
    char name[kNameBufSize];
    UnpackName(e.name, name);
    seen.emplace_back(name, e.attribute);
    if (std::string(name) == "old.txt") oldDate = e.date;
    if (std::string(name) == "ro.txt") {
      EXPECT_EQ(e.size, 5u);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint32_t>>{{".", 0x10},
                                                                      {"..", 0x10},
                                                                      {MakeAlias(".hidden", 0), 0x22},
                                                                      {"old.txt", 0x20},
                                                                      {"ro.txt", 0x21},
                                                                      {"sub", 0x10}}));
  EXPECT_EQ(oldDate, (0 << 9) | (1 << 5) | 1);
}

TEST_F(ServedTreeTest, DeviceNamesAreListedUnderAliasesAndNeverFound) {
  for (const char* name : {"CON", "nul.txt", "com1", "AUX", "LPT1.DAT", "clock$", "Prn.Log"}) {
    mem.File(std::string("/work/C/") + name, name);
  }
  mem.File("/work/C/CONFIG.SYS", "config");
  mem.File("/work/C/COM10", "not a device");
  Serve();
  std::vector<std::string> listed = Listed("C:");
  EXPECT_EQ(listed.size(), 9u);
  for (const std::string& n : listed) {
    std::string base = UpperAscii(n.substr(0, n.find('.')));
    if (base == "CONFIG" || base == "COM10") continue;
    EXPECT_NE(n.find('~'), std::string::npos) << n;
    // The alias leads to the file.
    EXPECT_NE(Read("C:\\" + n), "(none)") << n;
  }
  for (const char* asked : {"C:\\CON", "C:\\NUL.TXT", "C:\\COM1", "C:\\CON.DAT", "C:\\LPT1.DAT", "C:\\CLOCK$"}) {
    EXPECT_EQ(Read(asked), "(none)") << asked;
    EXPECT_EQ(testing::OpenServed(tree, asked, true), nullptr) << asked;
    EXPECT_FALSE(tree.MakeDirectory(asked).Ok()) << asked;
  }
  EXPECT_FALSE(mem.Has("/work/C/CON.DAT"));
  EXPECT_EQ(Read("C:\\CONFIG.SYS"), "config");
  EXPECT_EQ(Read("C:\\COM10"), "not a device");
}

TEST_F(ServedTreeTest, AliasesEndForAnyNumberOfNamesWithOneStem) {
  // More names than the hashed forms of one stem and extension can hold.
  const int n = 33000;
  for (int i = 0; i < n; ++i) mem.File("/work/C/report number " + std::to_string(i) + ".text", "");
  Serve();
  // A name that is not there makes every alias be worked out.
  EXPECT_EQ(Read("C:\\MISSING.TXT"), "(none)");
  std::vector<std::string> listed = Listed("C:");
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(n));
  std::set<std::string> seen;
  for (const std::string& a : listed) {
    EXPECT_TRUE(IsValidShortName(a)) << a;
    EXPECT_TRUE(seen.insert(UpperAscii(a)).second) << a;
  }
  EXPECT_EQ(Read("C:\\" + listed.back()), "");
}

TEST(ShortNames, NumberedAliasesAreValidAndDistinct) {
  std::set<std::string> seen;
  for (std::uint32_t k : {0u, 1u, 31u, 32u, 1023u, 1048575u, 1048576u, 33554432u, 4000000000u}) {
    std::string a = MakeCountedAlias("Long File Name.html", k);
    EXPECT_TRUE(IsValidShortName(a)) << a;
    EXPECT_TRUE(seen.insert(a).second) << a;
    EXPECT_EQ(a.substr(a.find('.')), ".HTM") << a;
  }
}

TEST_F(ServedTreeTest, ARootWithASeparatorAtItsEndIsTheSameRoot) {
  mem.File("/work/served/data.txt", "data");
  mem.File("/work/served/SUB/inner.txt", "inner");
  for (const char* root : {"SERVED\\", "SERVED/"}) {
    testing::Roots given{"", {root}};
    ServedTree tree2{mem, clock};
    tree2.SetRoots(given.drives);
    std::string base = root;
    EXPECT_EQ(testing::ReadServed(tree2, base + "DATA.TXT"), "data") << root;
    EXPECT_EQ(testing::ReadServed(tree2, base + "SUB\\INNER.TXT"), "inner") << root;
    EXPECT_EQ(testing::ListedNames(tree2, base + "SUB"), (std::vector<std::string>{".", "..", "inner.txt"})) << root;
  }
}

}  // namespace
}  // namespace comdrive
