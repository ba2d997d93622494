/*
 * Checks how the bytes a terminal sends for a key become one key code, and which codes give a link
 * command. Decode takes a sequence the way a byte-by-byte reader would, asking after each byte
 * whether it is complete before decoding the whole. In the tables, 192 is the code expected for
 * input that maps to no key of its own.
 */
#include "frontend/key_decoder.h"
#include "frontend/operator_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace comdrive {
namespace {

KeyCode Decode(const std::string& seq) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(seq.data());
  int n = static_cast<int>(seq.size());
  if (b[0] != 27) return DecodeSingleByte(b[0]);
  for (int i = 1; i < n; ++i) {
    // Every prefix short of the whole sequence asks for more bytes.
    EXPECT_FALSE(KeySequenceComplete(b, i)) << "prefix " << i << " of " << seq.substr(1);
  }
  // A lone ESC skips this check: the loop above demands that it count as incomplete whenever more
  // bytes follow, yet on its own it must still decode, to 250.
  if (n > 1) {
    EXPECT_TRUE(KeySequenceComplete(b, n)) << seq.substr(1);
  }
  return DecodeKeySequence(b, n);
}

TEST(KeyDecoder, Sequences) {
  // Literals such as "\x1b" "a" are split because a hex escape takes in every hex digit after it,
  // so "\x1ba" would not be ESC and then 'a'.
  struct Case {
    std::string bytes;
    KeyCode code;
  } cases[] = {
      {"\x1b", 250},        {"\r", 249},          {"\x7f", 243},        {"\b", 243},          {"\t", 9},
      {"a", 'a'},           {"~", '~'},           {std::string(1, '\0'), 192},
      {"\x1bOP", 242},      {"\x1bOQ", 241},      {"\x1bOR", 240},      {"\x1bOS", 239},      // xterm F1..F4
      {"\x1b[11~", 242},    {"\x1b[15~", 238},    {"\x1b[17~", 237},    {"\x1b[18~", 236},    // VT220 F1, F5..F7
      {"\x1b[19~", 235},    {"\x1b[20~", 234},    {"\x1b[21~", 233},                          // F8..F10
      {"\x1b[[A", 242},     {"\x1b[[E", 238},                                                 // Linux console
      {"\x1b[23~", 192},    {"\x1b[24~", 192},    {"\x1b[2~", 192},                           // F11, F12, Insert
      {"\x1b[A", 254},      {"\x1b[B", 253},      {"\x1b[C", 251},      {"\x1b[D", 252},
      {"\x1bOA", 254},      {"\x1b[H", 246},      {"\x1b[F", 245},      {"\x1b[1~", 246},     {"\x1b[4~", 245},
      {"\x1b[5~", 248},     {"\x1b[6~", 247},     {"\x1b[3~", 244},
      {"\x1b[1;5P", 192},   {"\x1b[15;2~", 192},  {"\x1b[1;5A", 192},                         // modified keys
      {"\x1b" "a", 220},    {"\x1bz", 195},       {"\x1bZ", 195},       {"\x1bx", 197},
      {"\x1b" "1", 229},    {"\x1b" "9", 221},    {"\x1b" "0", 230},    {"\x1b-", 192},
      {"\x1b[99~", 192},    {"\x1b[Z", 192},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.code) << "sequence ESC+" << c.bytes.substr(1);
}

TEST(KeyDecoder, RunawaySequenceEnds) {
  // These 22 bytes never reach a final letter or tilde, so only the length cap can end them. Both
  // calls read kMaxKeySequence bytes, which must therefore stay at 22 or less.
  std::string s = "\x1b[";
  s += std::string(20, '1');
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  EXPECT_TRUE(KeySequenceComplete(b, kMaxKeySequence));
  EXPECT_EQ(DecodeKeySequence(b, kMaxKeySequence), 192);
}

// The diagnostic keys and the link commands they give; every other key,
// F4 among them, gives none.
TEST(OperatorKeys, EachDiagnosticKeyGivesItsCommand) {
  // The bare 233 and 234 are the codes the table above expects for F10 and F9.
  struct Case {
    KeyCode key;
    LinkCommand command;
  } cases[] = {
      {kKeyF1, LinkCommand::Pause},         {kKeyF2, LinkCommand::Trace},       {kKeyF3, LinkCommand::DumpReceive},
      {kKeyF4, LinkCommand::None},          {kKeyF5, LinkCommand::DumpSend},    {kKeyF6, LinkCommand::ReportLevel},
      {kKeyF7, LinkCommand::LineStatus},    {kKeyF8, LinkCommand::CloseAllFiles}, {233, LinkCommand::None},
      {234, LinkCommand::None},             {kKeyEsc, LinkCommand::None},       {kKeyBackspace, LinkCommand::None},
      {'a', LinkCommand::None},             {kKeyNone, LinkCommand::None},
  };
  for (const Case& c : cases) EXPECT_EQ(CommandOfKey(c.key), c.command) << c.key;
}

}  // namespace
}  // namespace comdrive
