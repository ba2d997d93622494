/*
 * Checks the conversions between 11-byte packed names and dotted names, and the joining and
 * normalizing of backslash paths. Most tests walk a table of inputs and expected results. A packed
 * name has no terminator, so it is compared over exactly 11 bytes, while dotted names and paths
 * are compared as C strings. The last test chains the two name conversions to show where they are
 * not inverses.
 */
#include "drives/names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace comdrive {
namespace {

// A middle dot stands for a blank of a PackedName, as in the tables of the
// name forms.
std::string Packed(const std::string& dotted) {
  std::string s;
  for (std::size_t i = 0; i < dotted.size(); ++i) {
    // The middle dot is two bytes in UTF-8, C2 B7. The bound on i + 1 comes first so the second
    // byte is read only when there is one.
    if (static_cast<unsigned char>(dotted[i]) == 0xC2 && i + 1 < dotted.size() &&
        static_cast<unsigned char>(dotted[i + 1]) == 0xB7) {
      s += ' ';
      ++i;
    } else {
      s += dotted[i];
    }
  }
  return s;
}

// Blanks are dropped wherever they stand, not just at the end: A·B·····C·D gives AB.CD. Eleven
// blanks give a single backslash.
TEST(UnpackName, Table) {
  struct Case {
    const char* packed;
    const char* dotted;
  } cases[] = {
      {"FOO·····TXT", "FOO.TXT"}, {"FOO········", "FOO"},      {"········TXT", ".TXT"},
      {"A·B·····C·D", "AB.CD"},   {"ABCDEFGHIJK", "ABCDEFGH.IJK"}, {"FOO.TXT····", "FOO.TXT"},
      {"···········", "\\"},      {".··········", "."},        {"..·········", ".."},
  };
  for (const Case& c : cases) {
    std::string packed = Packed(c.packed);
    ASSERT_EQ(packed.size(), 11u) << c.packed;
    char out[kNameBufSize];
    // Filled with non-zero bytes so that a missing terminator shows up in the string comparison.
    std::memset(out, 'x', sizeof out);
    UnpackName(reinterpret_cast<const std::uint8_t*>(packed.data()), out);
    EXPECT_STREQ(out, c.dotted) << c.packed;
  }
}

// The zero at index 2 ends the whole name, so the extension TXT in the last three bytes is dropped
// too.
TEST(UnpackName, ZeroByteEndsTheName) {
  const std::uint8_t packed[11] = {'A', 'B', 0, 'C', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
  char out[kNameBufSize];
  UnpackName(packed, out);
  EXPECT_STREQ(out, "AB");
}

// Without a dot the name runs on into the extension bytes, as ABCDEFGHIJ does. A first dot moves
// on to byte 8, later dots are dropped (A.B.C gives extension BC), and what exceeds 11 bytes is
// cut.
TEST(PackName, Table) {
  struct Case {
    const char* name;
    const char* packed;
  } cases[] = {
      {"FOO.TXT", "FOO·····TXT"},         {"ABCDEFGHIJ", "ABCDEFGHIJ·"}, {"ABCDEFGHIJKL.TXT", "ABCDEFGHIJK"},
      {"LONGNAME.HTML", "LONGNAMEHTM"},   {"A.B.C", "A·······BC·"},       {"A.TAR.GZ", "A·······TAR"},
      {".profile", "········pro"},        {"readme.txt", "readme··txt"},  {"", "···········"},
      {".", ".··········"},               {"..", "..·········"},          {"ABCDEFGH.TXT", "ABCDEFGHTXT"},
  };
  for (const Case& c : cases) {
    std::uint8_t out[12];
    out[11] = 0x55;  // a sentinel: no terminator may be written
    PackName(out, c.name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), Packed(c.packed)) << c.name;
    EXPECT_EQ(out[11], 0x55) << c.name;
  }
}

// A backslash is added only after a non-empty path that does not already end in one. An empty name
// still gets it.
TEST(AppendPath, Table) {
  struct Case {
    const char* path;
    const char* name;
    const char* result;
  } cases[] = {
      {"", "FOO", "FOO"},
      {"C:", "GAMES", "C:\\GAMES"},
      {"C:\\", "GAMES", "C:\\GAMES"},
      {"C:\\A", "", "C:\\A\\"},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    std::strcpy(path, c.path);
    EXPECT_TRUE(AppendPath(path, c.name));
    EXPECT_STREQ(path, c.result);
  }
}

TEST(AppendPath, RefusesWhatWouldNotFitAndWritesNothingPastTheBuffer) {
  // The buffer is exactly 512 bytes on the heap, so the sanitizer sees any
  // write past it.
  auto path = std::make_unique<char[]>(kPathSize);
  std::string start(500, 'A');
  std::strcpy(path.get(), start.c_str());
  // 500 + 1 + 100 characters and the zero need 602 bytes, so the call must fail and leave the path
  // as it was.
  std::string longName(100, 'B');
  EXPECT_FALSE(AppendPath(path.get(), longName.c_str()));
  EXPECT_EQ(std::string(path.get()), start);

  // 509 characters, a backslash and one more: exactly 512 bytes with the zero.
  std::string edge(509, 'C');
  std::strcpy(path.get(), edge.c_str());
  EXPECT_TRUE(AppendPath(path.get(), "D"));
  EXPECT_EQ(std::strlen(path.get()), 512u - 1);
  // The path now fills all 512 bytes, so not even one more character fits.
  EXPECT_FALSE(AppendPath(path.get(), "E"));
}

// A parent step can take the drive as well: C:\A\..\.. ends up empty. Leading parent steps with
// nothing before them stay.
TEST(NormalizePath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\..", "C:"},
      {"C:\\GAMES\\..", "C:"},
      {"C:\\A\\B\\..", "C:\\A"},
      {"C:\\A\\B\\..\\..", "C:"},
      {"C:\\A\\..\\..", ""},
      {"C:\\..\\FOO", "\\FOO"},
      {"C:\\A\\..\\..\\B", "\\B"},
      {"C:\\A\\\\..", "C:\\A"},
      {"C:\\A\\..B", "C:B"},
      {"..\\..\\X", "..\\..\\X"},
      {"\\..\\X", "\\..\\X"},
      {"\\..", ""},
      {"C:\\A\\.\\..", "C:\\A\\.\\.."},
      {"", ""},
  };
  for (const Case& c : cases) {
    char path[kPathSize];
    std::strcpy(path, c.in);
    NormalizePath(path);
    EXPECT_STREQ(path, c.out) << c.in;
  }
}

// The second row unpacks to AB.CD, and packing that moves the letters together, so the inner
// blanks are lost.
TEST(NameForms, UnpackThenPackDoesNotAlwaysGiveTheBytesBack) {
  struct Case {
    const char* packed;
    const char* repacked;
  } cases[] = {{"ABCDEFGHIJK", "ABCDEFGHIJK"}, {"A·B·····C·D", "AB······CD·"}};
  for (const Case& c : cases) {
    std::string p = Packed(c.packed);
    char dotted[kNameBufSize];
    UnpackName(reinterpret_cast<const std::uint8_t*>(p.data()), dotted);
    std::uint8_t again[11];
    PackName(again, dotted);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 11), Packed(c.repacked));
  }
}

}  // namespace
}  // namespace comdrive
