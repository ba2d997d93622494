// What the client makes of a server's names before they reach the local
// disk or the terminal, on this system's rules.
#include <gtest/gtest.h>

#include <string>

#include "platform/host_services.h"
#include "tools/local_names.h"

namespace comdrive {
namespace {

#ifdef _WIN32
// Checks which listed names are refused as local files, and how names are escaped and padded for
// the terminal. The constant picks the expectation for names that only Windows rules out.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(LocalNames, ListedNamesThatCannotBeMadeHere) {
  struct Case {
    std::string name;
    bool refusedEverywhere;
    bool refusedOnWindows;
  };
  // Split literals stop a hex escape from swallowing a following letter such as "e", and the
  // explicit length keeps the NUL in the name. The last two only begin like device names, so they
  // pass on both systems.
  const Case cases[] = {
      {"README.TXT", false, false},
      {"Gr\xc3\xb6\xc3\x9f" "e.TXT", false, false},
      {"", true, true},
      {".", true, true},
      {"..", true, true},
      {"../X", true, true},
      {"/abs", true, true},
      {"a\\b", true, true},
      {"c:d", true, true},
      {"C:X3", true, true},
      {std::string("A\0B", 3), true, true},
      {"\x1b]0;T\x07", true, true},
      {"A\x7F", true, true},
      {"X*", true, true},
      {"X?.TXT", true, true},
      {"CON", false, true},
      {"nul.txt", false, true},
      {"COM1.BAT", false, true},
      {"LPT9", false, true},
      {"AB.", false, true},
      {"...", false, true},
      {"A<B", false, true},
      {"A|B", false, true},
      {"A\"B", false, true},
      {"CONFIG.SYS", false, false},
      {"COM10", false, false},
  };
  auto local = MakeFilePrimitives();
  for (const Case& c : cases) {
    bool refused = c.refusedEverywhere || (kWindows && c.refusedOnWindows);
    EXPECT_EQ(!ListedNameProblem(c.name, *local).empty(), refused) << Printable(c.name);
  }
}

TEST(LocalNames, ShownEscapedAndPaddedByCharacters) {
  EXPECT_EQ(Printable("A\x1b]0;T\x07"), "A\\x1B]0;T\\x07");
  EXPECT_EQ(Printable(std::string("A\0B", 3)), "A\\x00B");
  // Backslashes and UTF-8 letters pass unescaped.
  EXPECT_EQ(Printable("C:\\DOCS\\\xc3\xa4.TXT"), "C:\\DOCS\\\xc3\xa4.TXT");
  // Six bytes, but three characters.
  EXPECT_EQ(TextWidth("\xc3\xa4\xc3\xb6\xc3\xbc"), 3u);
  // Three bytes make two columns, so two spaces are added.
  EXPECT_EQ(PaddedTo("\xc3\xa4" "B", 4), "\xc3\xa4" "B  ");
  // A name wider than the column is not cut.
  EXPECT_EQ(PaddedTo("LONGER.TXT", 4), "LONGER.TXT");
}

}  // namespace
}  // namespace comdrive
