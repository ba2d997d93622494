// The DOS code page a client names files in: which character each byte of a
// name stands for, its upper case as DOS makes it, and the same name as the
// host spells it (UTF-8). One table per code page, the same on every build;
// nothing depends on the host's locale.
#pragma once

#include <cstdint>
#include <string>

namespace comdrive {

class CodePage {
 public:
  // The code page numbered `number` (437, 850, 866...); nullptr for one
  // there is no table for.
  static const CodePage* Find(int number);
  // The numbers there are tables for, ascending, as text ("437, 737, ...").
  static std::string Known();
  // What a wrong choice is told: "no such code page here; one of 437, ...".
  static const char* KnownText();

  int Number() const { return number_; }
  // The character a byte stands for; 0 for a byte the code page leaves
  // undefined. Bytes below 0x80 are ASCII.
  char32_t Character(std::uint8_t byte) const;
  // The byte standing for a character; false where the code page has none.
  bool Byte(char32_t c, std::uint8_t& byte) const;
  // The byte of a byte's upper case, as DOS upper-cases names: ASCII a-z,
  // and every letter whose capital the code page holds (0x81 to 0x9A, u
  // with diaeresis, in 437); any other byte stays.
  std::uint8_t Upper(std::uint8_t byte) const;

  // DOS bytes to the host's UTF-8; false when a byte stands for nothing.
  bool ToHost(const std::string& dos, std::string& utf8) const;
  // The host's UTF-8 to DOS bytes; false when it is no valid UTF-8 or holds
  // a character the code page cannot spell.
  bool ToDos(const std::string& utf8, std::string& dos) const;
  // Every byte upper-cased.
  std::string Upper(const std::string& dos) const;

  struct Table {
    int number;
    std::uint16_t characters[128];  // of bytes 0x80-0xFF
    std::uint8_t upper[128];
  };
  explicit CodePage(const Table& table) : number_(table.number), table_(table) {}

 private:
  int number_;
  const Table& table_;
};

}  // namespace comdrive
