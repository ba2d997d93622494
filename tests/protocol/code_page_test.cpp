// DOS code pages: bytes of names against the characters the host spells,
// pinned to characters each code page is known by, and DOS's upper case.
#include "wire/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace comdrive {
namespace {

TEST(CodePage, BytesStandForTheirCharactersAndUpperCaseAsDosDoes) {
  struct Case {
    int page;
    std::uint8_t byte;
    char32_t character;
    std::uint8_t upper;
  } cases[] = {
      {437, 0x81, U'\u00FC', 0x9A},  // u with diaeresis, its capital
      {437, 0x9A, U'\u00DC', 0x9A},
      {437, 0x82, U'\u00E9', 0x90},  // e acute
      {437, 0xE1, U'\u00DF', 0xE1},  // sharp s has no capital of one character
      {437, 'a', U'a', 'A'},
      {850, 0x85, U'\u00E0', 0xB7},  // a grave, whose capital 437 lacks
      {866, 0x80, U'\u0410', 0x80},  // Cyrillic A
      {866, 0xA0, U'\u0430', 0x80},
      {866, 0xE0, U'\u0440', 0x90},  // Cyrillic er
  };
  for (const Case& c : cases) {
    const CodePage* page = CodePage::Find(c.page);
    ASSERT_NE(page, nullptr) << c.page;
    EXPECT_EQ(page->Character(c.byte), c.character) << c.page << " " << int(c.byte);
    EXPECT_EQ(page->Upper(c.byte), c.upper) << c.page << " " << int(c.byte);
    std::uint8_t back = 0;
    EXPECT_TRUE(page->Byte(c.character, back));
    EXPECT_EQ(back, c.byte);
  }
  EXPECT_EQ(CodePage::Find(999), nullptr);
  EXPECT_EQ(CodePage::Find(869)->Character(0x80), 0u);  // undefined there
  for (const char* n : {"437", "850", "852", "858", "866"}) EXPECT_NE(CodePage::Known().find(n), std::string::npos);
}

TEST(CodePage, NamesBetweenDosBytesAndTheHostsUtf8) {
  const CodePage& cp437 = *CodePage::Find(437);
  const CodePage& cp866 = *CodePage::Find(866);
  struct Case {
    const CodePage& page;
    std::string dos;
    std::string host;
  } cases[] = {
      {cp437, "CAF\x90.TXT", "CAF\xC3\x89.TXT"},
      {cp437, "M\x81ller.txt", "M\xC3\xBCller.txt"},
      {cp437, "README.TXT", "README.TXT"},
      {cp866, "\x8F\xE0\xA8\xAA\xA0\xA7.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBA\xD0\xB0\xD0\xB7.txt"},
  };
  for (const Case& c : cases) {
    std::string host;
    std::string dos;
    EXPECT_TRUE(c.page.ToHost(c.dos, host));
    EXPECT_EQ(host, c.host);
    EXPECT_TRUE(c.page.ToDos(c.host, dos));
    EXPECT_EQ(dos, c.dos);
  }
  std::string out;
  EXPECT_FALSE(cp437.ToDos("\xE6\x97\xA5.txt", out));           // no such character in 437
  EXPECT_FALSE(cp866.ToDos("M\xC3\xBCller.txt", out));           // nor u with diaeresis in 866
  EXPECT_FALSE(cp437.ToDos("bad\xFF.txt", out));                 // no UTF-8
  EXPECT_FALSE(cp437.ToDos("\xC0\xAE", out));                    // an overlong form of '.'
  EXPECT_FALSE(CodePage::Find(869)->ToHost("\x80", out));        // a byte that stands for nothing
  EXPECT_EQ(cp437.Upper(std::string("m\x81ller.txt")), "M\x9A" "LLER.TXT");
}

// Every table is a one-to-one map: no two bytes stand for one character,
// so a name never becomes another on its way back.
TEST(CodePage, EveryTableMapsEachByteToACharacterOfItsOwn) {
  std::string numbers = CodePage::Known();
  for (std::size_t at = 0; at < numbers.size();) {
    int n = std::stoi(numbers.substr(at));
    const CodePage* page = CodePage::Find(n);
    ASSERT_NE(page, nullptr) << n;
    std::set<char32_t> seen;
    for (int b = 0x80; b < 0x100; ++b) {
      char32_t c = page->Character(static_cast<std::uint8_t>(b));
      if (c == 0) continue;
      EXPECT_TRUE(seen.insert(c).second) << n << " byte " << b;
      std::uint8_t back = 0;
      EXPECT_TRUE(page->Byte(c, back) && back == b) << n << " byte " << b;
      EXPECT_NE(page->Character(page->Upper(static_cast<std::uint8_t>(b))), 0u) << n << " byte " << b;
    }
    std::size_t comma = numbers.find(',', at);
    at = comma == std::string::npos ? numbers.size() : comma + 2;
  }
}

}  // namespace
}  // namespace comdrive
