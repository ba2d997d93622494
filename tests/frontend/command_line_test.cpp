/*
 * Checks how command words become options, and which text the program prints about them. Most
 * tests fill a Words, parse it into a fresh CommandLineOptions and compare the returned
 * ParseOutcome first, because the fields looked at next depend on it: settings after Run,
 * wrongWord and wrongReason after Wrong. Printed text goes through a temporary file and is
 * compared as a string. The two ParseCommandLine calls that share one options object do so to show
 * that settings carry over.
 */
#include "frontend/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace comdrive {
namespace {

// Owns modifiable copies of the words, as a real command line has.
struct Words {
  // The program name goes in as word 0, so the first option is store[1]. Pointers are collected
  // only after that insertion, because inserting moves the strings; changing store later, or
  // copying a Words, would leave ptrs pointing at the wrong characters.
  explicit Words(std::vector<std::string> w) : store(std::move(w)) {
    store.insert(store.begin(), "comdrive");
    for (std::string& s : store) ptrs.push_back(s.data());
  }
  ParseOutcome Parse(CommandLineOptions& o) { return ParseCommandLine(static_cast<int>(ptrs.size()), ptrs.data(), o); }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
};

// Prints to a temporary file and reads it back. The rewind is needed between writing and reading
// the same stream. At most 511 bytes return, so a longer settings text would be cut and fail its
// comparison.
std::string Settings(const CommandLineOptions& o) {
  std::FILE* f = std::tmpfile();
  PrintSettings(f, o);
  std::rewind(f);
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  return std::string(buf, n);
}

TEST(CommandLine, Defaults) {
  CommandLineOptions o;
  Words w({});
  EXPECT_EQ(w.Parse(o), ParseOutcome::Run);
  EXPECT_EQ(Settings(o), std::string(kBanner) +
                             "\nPort:COM1, Baud:115200, Output:CON, FIFO:Off, CTS:On, RTS:On, STR:Off\n");
}

TEST(CommandLine, OptionsAndTheirSettingsLine) {
  CommandLineOptions o;
  // Repeated options let the last one win: -p3 replaces -p2 and -oB replaces -oA. Port 3 is held
  // as channel 4, one above the number shown as COM3.
  Words w({"-p2", "-p3", "-b57600", "-dacde", "-oA", "-oB", "-fifo", "-nocts", "-norts", "-str", "-keys",
           "--device=/dev/pts/9"});
  ASSERT_EQ(w.Parse(o), ParseOutcome::Run);
  EXPECT_EQ(o.channel, 4);
  EXPECT_STREQ(o.DriveLetters, "ACDE");
  EXPECT_EQ(w.store[4], "-dACDE");  // upper-cased in place
  EXPECT_STREQ(o.devicePath, "/dev/pts/9");
  EXPECT_TRUE(o.KeysEnabled);
  EXPECT_EQ(o.codePage, 437);
  // Parsed into the same options as before. The settings line below still shows COM3 and output B,
  // so a second parse changes just what its own words name.
  Words page({"--codepage=866"});
  ASSERT_EQ(page.Parse(o), ParseOutcome::Run);
  EXPECT_EQ(o.codePage, 866);
  EXPECT_EQ(Settings(o), std::string(kBanner) + "\nPort:COM3, Baud:56000, Output:B, FIFO:On, CTS:Off, RTS:Off, STR:On\n");
}

TEST(CommandLine, BaudShownIsTheChosenEntry) {
  // The shown rate comes from a fixed list, not from the number typed. Both -5 and 100 end at 110,
  // 1000 goes up to 1200, and 60000 goes up to 115200 although 56000 is nearer. A leading space
  // and trailing letters are tolerated, and a number too big for 32 bits gives 115200.
  struct Case {
    const char* word;
    const char* shown;
  } cases[] = {{"-b-5", "110"}, {"-b100", "110"}, {"-b 9600", "9600"}, {"-b1000", "1200"},
               {"-b60000", "115200"}, {"-b9600x", "9600"}, {"-b99999999999", "115200"}};
  for (const Case& c : cases) {
    CommandLineOptions o;
    Words w({c.word});
    ASSERT_EQ(w.Parse(o), ParseOutcome::Run) << c.word;
    EXPECT_STREQ(ChannelTable::BaudName(o.baudIndex), c.shown) << c.word;
  }
}

TEST(CommandLine, WrongWordsAreNamedWithWhatIsWrong) {
  struct Case {
    // Order matters in some rows. In the last one --read-only=cx comes before -dCD and still fails
    // for X, so the letters are compared with those of a later -d.
    std::vector<const char*> words;
    // The expected word is as parsing leaves it, so -dCDc is reported as -dCDC. A well-formed
    // --allow without a listening line is named without its value, while a malformed one is named
    // whole.
    const char* wrong;
    const char* reason;  // a part of what is said
  } cases[] = {
      {{"-p0"}, "-p0", "no such port"},
      {{"-p10"}, "-p10", "no such port"},
      {{"-P1"}, "-P1", "unknown option"},
      {{"-p1x"}, "-p1x", "no such port"},
      {{"-bfast"}, "-bfast", "no bit rate"},
      {{"-b"}, "-b", "no bit rate"},
      {{""}, "", "an empty word"},
      {{"-x"}, "-x", "unknown option"},
      {{"-key"}, "-key", "unknown option"},
      {{"-fifo2"}, "-fifo2", "unknown option"},
      {{"-o", "LOG.TXT"}, "LOG.TXT", "no space"},
      {{"--device", "/dev/ttyUSB0"}, "--device", "--device=PATH"},
      {{"-ra", "-rb", "-rc", "-rd", "-re", "-rf", "-rg"}, "-rg", "at most six"},
      {{"-p2", "-x", "--help"}, "-x", "unknown option"},  // the first wrong word decides
      {{"--codepage=999"}, "--codepage=999", "no such code page here; one of 437, "},
      {{"--codepage=cp437"}, "--codepage=cp437", "no such code page"},
      {{"--codepage="}, "--codepage=", "no such code page"},
      {{"--device=tcp-listen:5000", "--allow=10.0.0.0/33"}, "--allow=10.0.0.0/33", "--allow=ADDR[/BITS]"},
      {{"--device=tcp-listen:5000", "--allow=lan"}, "--allow=lan", "--allow=ADDR[/BITS]"},
      {{"--allow=10.0.0.0/8"}, "--allow", "a listening TCP line"},
      {{"--device=tcp:host:5000", "--allow=10.0.0.0/8"}, "--allow", "a listening TCP line"},
      {{"-dABCDEFG"}, "-dABCDEFG", "at most six"},
      {{"--silence=0"}, "--silence=0", "seconds from 0.1 to 600"},
      {{"--silence=601"}, "--silence=601", "seconds from 0.1 to 600"},
      {{"--silence=1e1"}, "--silence=1e1", "seconds from 0.1 to 600"},
      {{"--silence="}, "--silence=", "seconds from 0.1 to 600"},
      {{"-dCX1"}, "-dCX1", "the letters A to Z"},
      {{"-dC:"}, "-dC:", "the letters A to Z"},
      {{"-dCDc"}, "-dCDC", "given twice"},
      {{"--read-only=C:"}, "--read-only=C:", "drive letters of -d"},
      {{"--read-only=6"}, "--read-only=6", "slot digits 0 to 5"},
      {{"--read-only=cx", "-dCD"}, "--read-only=CX", "a letter that -d does not serve"},
  };
  for (const Case& c : cases) {
    CommandLineOptions o;
    Words w(std::vector<std::string>(c.words.begin(), c.words.end()));
    ASSERT_EQ(w.Parse(o), ParseOutcome::Wrong) << c.wrong;
    EXPECT_STREQ(o.wrongWord, c.wrong);
    EXPECT_NE(std::string(o.wrongReason).find(c.reason), std::string::npos) << c.wrong << ": " << o.wrongReason;
  }
  // The wrong -x after the help word is not reported, while in the table above a -x before --help
  // is: whichever comes first decides.
  for (const char* help : {"--help", "-h", "-?", "/?"}) {
    CommandLineOptions o;
    Words w({"-p2", help, "-x"});
    EXPECT_EQ(w.Parse(o), ParseOutcome::Usage) << help;
  }
  CommandLineOptions o;
  Words version({"--version"});
  EXPECT_EQ(version.Parse(o), ParseOutcome::Version);
  Words ports({"-p2", "--ports"});
  EXPECT_EQ(ports.Parse(o), ParseOutcome::Ports);
}

// What start-up says of the settings beside the settings line: a rate
// that is not listed, a port setting on a line that has none, the drives
// lent for reading only.
TEST(CommandLine, SettingsWorthANote) {
  struct Case {
    std::vector<const char*> words;
    bool unlisted;   // the last -b number is no rate of the list
    long rateAsked;  // that number, where it is not
    // The first port setting given is kept, unlike the rate, where the last -b counts. With
    // -b57600 -b56000 -b9600 the word is -b57600, yet rateUnlisted is false because 9600 is
    // listed. Null means no such word was given.
    const char* portSetting;
    // Letters are upper-cased and stay in the order typed, so ec becomes EC; slot digits may be
    // mixed in.
    const char* readOnly;
  } cases[] = {
      {{}, false, 0, nullptr, ""},
      {{"-b100000"}, true, 100000, "-b100000", ""},
      {{"-b0"}, true, 0, "-b0", ""},
      {{"-b57600", "-b56000", "-b9600"}, false, 0, "-b57600", ""},
      {{"-norts", "-b100"}, true, 100, "-norts", ""},
      {{"-fifo"}, false, 0, "-fifo", ""},
      {{"-dCDE", "--read-only=ec", "-r/x"}, false, 0, nullptr, "EC"},
      {{"-dC", "--read-only=C1"}, false, 0, nullptr, "C1"},
  };
  for (const Case& c : cases) {
    CommandLineOptions o;
    Words w(std::vector<std::string>(c.words.begin(), c.words.end()));
    ASSERT_EQ(w.Parse(o), ParseOutcome::Run) << o.wrongWord << ": " << o.wrongReason;
    EXPECT_EQ(o.rateUnlisted, c.unlisted) << c.words.size();
    if (c.unlisted) {
      EXPECT_EQ(o.rateAsked, c.rateAsked);
    }
    EXPECT_STREQ(o.portSettingWord, c.portSetting);
    EXPECT_STREQ(o.readOnly, c.readOnly);
  }
}

TEST(CommandLine, UpToSixRootPaths) {
  CommandLineOptions o;
  Words six({"-ra", "-r", "-rc", "-rd", "-re", "-rf"});
  ASSERT_EQ(six.Parse(o), ParseOutcome::Run);
  EXPECT_EQ(o.rootCount, 6);
  // A bare -r counts as a root with an empty path and keeps its place among the six.
  EXPECT_STREQ(o.RootPaths[1], "");
  CommandLineOptions o7;
  Words seven({"-ra", "-rb", "-rc", "-rd", "-re", "-rf", "-rg"});
  EXPECT_EQ(seven.Parse(o7), ParseOutcome::Wrong);
}

TEST(CommandLine, ProgramName) {
  struct Case {
    const char* word;
    const char* name;
  } cases[] = {{"C:\\TOOLS\\SRV.EXE", "SRV"}, {"my.server.exe", "my"}, {"./build/comdrive", "comdrive"},
               {"comdrive\nrest", "comdrive"}, {"plain", "plain"}};
  for (const Case& c : cases) {
    std::string w = c.word;
    // The name is edited in place and ends up at the start of the buffer. Directories go first,
    // then the rest is cut at its first dot: my.server.exe gives my, while the dot in
    // ./build/comdrive does no harm.
    ProgramName(w.data());
    // Compared through c_str() because the string object still has its old length; only the
    // terminator marks the new end.
    EXPECT_STREQ(w.c_str(), c.name) << c.word;
  }
}

TEST(CommandLine, UsageNamesTheProgramTwice) {
  std::FILE* f = std::tmpfile();
  PrintUsage(f, "srv");
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  // The fixed seventeen lines come first; what this system adds follows.
  std::size_t end = 0;
  for (int line = 0; line < 17 && end != std::string::npos; ++line) end = text.find('\n', end) + 1;
  // Copied before text is cut to the fixed lines, so each part can be searched separately.
  std::string added = text.substr(end);
  text.resize(end);
  EXPECT_TRUE(text.size() > 2 && text.substr(text.size() - 2) == "\n\n");  // line 17 is empty
  EXPECT_NE(added.find("--device="), std::string::npos);
  EXPECT_NE(added.find("-keys"), std::string::npos);
  // The synopsis and the lines below it name every option of the command line.
  for (const char* option : {"[-pM]", "[-bN]", "[-d<drive-letters>]", "[-r<path>]...", "[-o<filename>]", "[-fifo]",
                             "[-nocts]", "[-norts]", "[-str]", "[-keys]"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // The synopsis starts two characters into the second line: one step passes the newline after the
  // banner, two more pass the indent.
  EXPECT_EQ(text.find("srv [-pM]"), text.find('\n') + 3);
  EXPECT_NE(text.find("Example: srv -fifo -p2 -b9600 -dACDE -oNUL\n"), std::string::npos);
  EXPECT_NE(text.find("-r     = root     a host folder"), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find('\n')), kBanner);
}

}  // namespace
}  // namespace comdrive
