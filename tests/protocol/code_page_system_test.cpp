// Every code page table against the system's own conversion tables
// (iconv): the character of each byte, and DOS's upper case of it: the
// capital where the code page holds one, the byte itself where not.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <string>

#include "wire/code_page.h"

namespace comdrive {
namespace {

// One character through iconv from `from` to `to`; false where it has none.
bool Convert(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string source = in;
  char buffer[16];
  char* inPtr = source.data();
  std::size_t inLeft = source.size();
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // Leftover input counts as failure too, so `out` is written only after a whole conversion. The
  // descriptor is already closed here, on either outcome.
  if (r == static_cast<std::size_t>(-1) || inLeft != 0) return false;
  out.assign(buffer, sizeof buffer - outLeft);
  return true;
}

std::string Utf32(char32_t c) {
  std::string s(4, '\0');
  // Lowest byte first, as UTF-32LE wants: U+00FC becomes FC 00 00 00.
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
  return s;
}

char32_t FromUtf32(const std::string& s) {
  char32_t c = 0;
  // Walks from the highest byte down and reads s[0] to s[3], so the string must hold at least four
  // bytes.
  for (int i = 3; i >= 0; --i) c = (c << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  return c;
}

TEST(CodePageAgainstTheSystem, EveryByteAndEveryCapitalAsIconvHasThem) {
  std::string charset = "CP437";
  std::string probe;
  if (!Convert("UTF-32LE", charset.c_str(), "A", probe)) GTEST_SKIP() << "this system's iconv has no CP437";
  // towupper follows LC_CTYPE, and a program starts in the "C" locale, where letters beyond ASCII
  // cannot be relied on to have capitals.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::string numbers = CodePage::Known();
  int compared = 0;
  for (std::size_t at = 0; at < numbers.size();) {
    // stoi stops at the comma, so the rest of the list does no harm. In "437, 850" the comma is at
    // 3 and the next number at 5.
    int n = std::stoi(numbers.substr(at));
    std::size_t comma = numbers.find(',', at);
    at = comma == std::string::npos ? numbers.size() : comma + 2;
    const CodePage& page = *CodePage::Find(n);
    std::string name = "CP" + std::to_string(n);
    if (!Convert("UTF-32LE", name.c_str(), "A", probe)) {
      ADD_FAILURE() << name << ": not in this system's iconv";
      continue;
    }
    for (int b = 0x80; b < 0x100; ++b) {
      std::uint8_t byte = static_cast<std::uint8_t>(b);
      std::string got;
      // 0 stands for a byte without a character, which is also what Character must return for it.
      char32_t c = Convert("UTF-32LE", name.c_str(), std::string(1, static_cast<char>(b)), got) ? FromUtf32(got) : 0;
      EXPECT_EQ(page.Character(byte), c) << name << " byte " << std::hex << b;
      std::uint8_t upper = byte;
      char32_t capital = c == 0 ? 0 : static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
      std::string back;
      // In 437, byte 0x81 is U+00FC; its capital U+00DC converts back to 0x9A, the expected upper
      // case. An undefined byte gives 0 for both, and a capital the page lacks fails to convert,
      // so in both cases the byte itself stays expected.
      if (capital != c && Convert(name.c_str(), "UTF-32LE", Utf32(capital), back) && back.size() == 1) {
        upper = static_cast<std::uint8_t>(back[0]);
      }
      EXPECT_EQ(page.Upper(byte), upper) << name << " byte " << std::hex << b;
    }
    ++compared;
  }
  // An empty list of pages would otherwise pass without one comparison.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace comdrive
