#include "wire/code_page.h"

#include <vector>

namespace comdrive {

namespace {

const CodePage::Table kTables[] = {
#include "wire/code_page_tables.inc"
};

// Three bytes are the most needed, as table characters are 16 bits wide. U+00FC becomes C3 BC:
// 0xFC >> 6 is 3, and the low six bits are 0x3C.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character at `at` in UTF-8 text, and how many bytes it takes; 0 for
// no valid UTF-8 there (an overlong form, a surrogate, a cut sequence).
std::size_t NextUtf8(const std::string& s, std::size_t at, char32_t& c) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // The length is checked before the loop reads further bytes, so a sequence cut off by the end of
  // the text is refused.
  if (n == 0 || at + n > s.size()) return 0;
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // C0 AF would decode to 0x2F in two bytes, below the least value 0x80 for that length, so it is
  // refused.
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

const CodePage* CodePage::Find(int number) {
  // Made once from the tables, and never changed after.
  static const std::vector<CodePage> pages = [] {
    std::vector<CodePage> v;
    for (const Table& t : kTables) v.emplace_back(t);
    return v;
  }();
  for (const CodePage& p : pages) {
    // The pointer stays good because the static vector is never changed after it is built.
    if (p.Number() == number) return &p;
  }
  return nullptr;
}

std::string CodePage::Known() {
  std::string s;
  for (const Table& t : kTables) s += (s.empty() ? "" : ", ") + std::to_string(t.number);
  return s;
}

const char* CodePage::KnownText() {
  // Made once and never changed after.
  static const std::string text = "no such code page here; one of " + Known();
  return text.c_str();
}

char32_t CodePage::Character(std::uint8_t byte) const {
  return byte < 0x80 ? byte : table_.characters[byte - 0x80];
}

bool CodePage::Byte(char32_t c, std::uint8_t& byte) const {
  if (c < 0x80) {
    byte = static_cast<std::uint8_t>(c);
    return true;
  }
  for (int i = 0; i < 128; ++i) {
    if (table_.characters[i] != 0 && table_.characters[i] == c) {
      byte = static_cast<std::uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::uint8_t CodePage::Upper(std::uint8_t byte) const {
  if (byte >= 'a' && byte <= 'z') return static_cast<std::uint8_t>(byte - 'a' + 'A');
  return byte < 0x80 ? byte : table_.upper[byte - 0x80];
}

bool CodePage::ToHost(const std::string& dos, std::string& utf8) const {
  // Cleared before `dos` is read, so the two must be different strings. On failure it keeps what
  // was translated so far.
  utf8.clear();
  for (char b : dos) {
    char32_t c = Character(static_cast<std::uint8_t>(b));
    // A zero character means undefined, except for the NUL byte itself, which is a real character.
    if (c == 0 && b != '\0') return false;
    AppendUtf8(c, utf8);
  }
  return true;
}

bool CodePage::ToDos(const std::string& utf8, std::string& dos) const {
  dos.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c = 0;
    std::size_t n = NextUtf8(utf8, at, c);
    std::uint8_t byte = 0;
    if (n == 0 || !Byte(c, byte)) return false;
    dos += static_cast<char>(byte);
    at += n;
  }
  return true;
}

std::string CodePage::Upper(const std::string& dos) const {
  std::string out(dos);
  for (char& b : out) b = static_cast<char>(Upper(static_cast<std::uint8_t>(b)));
  return out;
}

}  // namespace comdrive
