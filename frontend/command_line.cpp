/*
 * Turns the words of argv into CommandLineOptions and prints the usage, version and settings
 * texts. ParseCommandLine takes a word through one chain of tests; a word that none accepts goes
 * to WhyWrong for a reason, and Wrong stores both for the caller. Rules that join two options are
 * checked after the last word, so options may come in any order. Text values are kept as pointers
 * into argv, and some words are edited in place, so argv must be writable and outlive the options.
 */
#include "frontend/command_line.h"

#include "platform/process.h"
#include "wire/code_page.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace comdrive {

namespace {

// A word shorter than the prefix fails at its terminator. One equal to it passes, so a bare
// "--codepage=" reaches its own branch and is refused there for want of digits.
bool StartsWith(const char* word, const char* prefix) { return std::strncmp(word, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// The directory goes before the extension: in ./build/comdrive a cut at the first dot would leave
// nothing. C:\TOOLS\SRV.EXE becomes SRV.EXE and then SRV.
void ProgramName(char* word) {
  if (char* lf = std::strchr(word, '\n')) *lf = '\0';
  // Either separator ends a directory: the name may come as C:\TOOLS\SRV.EXE
  // or as ./build/comdrive.
  char* base = word;
  for (char* c = word; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') base = c + 1;
  }
  // Source and target overlap, hence memmove; the extra byte carries the terminator.
  std::memmove(word, base, std::strlen(base) + 1);
  if (char* dot = std::strchr(word, '.')) *dot = '\0';
}

const char* OnOff(std::uint16_t flag) { return flag ? "On" : "Off"; }

namespace {

// Options whose value is written right after their letters.
bool TakesAValue(const char* word) {
  // A bare -d, -o or -r is accepted with an empty value, so "-o LOG.TXT" fails only at LOG.TXT.
  // Knowing the word before it lets WhyWrong explain the space.
  for (const char* o : {"-p", "-b", "-d", "-o", "-r"}) {
    if (std::strcmp(word, o) == 0) return true;
  }
  return false;
}

ParseOutcome Wrong(CommandLineOptions& o, const char* word, const char* reason) {
  o.wrongWord = word;
  o.wrongReason = reason;
  return ParseOutcome::Wrong;
}

// What is wrong with a word that fits no option.
const char* WhyWrong(const char* word, const char* previous) {
  if (word[0] == '\0') return "an empty word";
  if (StartsWith(word, "-p")) return "no such port: -p1 to -p9 choose COM1 to COM9";
  if (StartsWith(word, "-b")) return "no bit rate: give a number, as in -b9600";
  // ParseCommandLine takes a -r word while a slot is free, so one that arrives here found all six
  // used.
  if (StartsWith(word, "-r")) return "a seventh root: at most six -r roots";
  if (std::strcmp(word, "--device") == 0) return "write --device=PATH, with no space";
  if (previous != nullptr && TakesAValue(previous) && word[0] != '-') {
    return "an option's value follows its letter with no space between, as in -oLOG.TXT";
  }
  return "unknown option";
}

// What is wrong with the letters of a -d word (already upper-cased): each
// a letter A-Z, at most six, none twice; nullptr when nothing is.
const char* DriveLettersProblem(const char* letters) {
  std::size_t n = std::strlen(letters);
  if (n > static_cast<std::size_t>(kMaxRootPaths)) return "at most six drive letters";
  for (std::size_t i = 0; i < n; ++i) {
    if (letters[i] < 'A' || letters[i] > 'Z') return "drive letters are the letters A to Z, as in -dCDE";
    // Searches only the letters after this one: in CDC the first C meets the last. An empty list
    // passes, as the loop does not run.
    if (std::strchr(letters + i + 1, letters[i]) != nullptr) return "a drive letter given twice";
  }
  return nullptr;
}

// Whether a -b number is one of the rates the usage text lists (57600 runs
// the 56000 entry, as a PC's UART does).
bool ListedRate(long rate) {
  for (long listed : {110L, 150L, 300L, 600L, 1200L, 2400L, 4800L, 9600L, 19200L, 38400L, 56000L, 57600L, 115200L}) {
    if (rate == listed) return true;
  }
  return false;
}

// The first word that sets what only a serial port has is kept, to name it.
void PortSetting(CommandLineOptions& o, const char* word) {
  if (o.portSettingWord == nullptr) o.portSettingWord = word;
}

}  // namespace

ParseOutcome ParseCommandLine(int argc, char** argv, CommandLineOptions& o) {
  const char* readOnlyWord = nullptr;
  for (int i = 1; i < argc; ++i) {
    char* w = argv[i];
    long number = 0;
    // These words end parsing at once: what follows them is not read, but a wrong word ahead of
    // them has already returned Wrong.
    if (std::strcmp(w, "--help") == 0 || std::strcmp(w, "-h") == 0 || std::strcmp(w, "-?") == 0 ||
        std::strcmp(w, "/?") == 0) {
      return ParseOutcome::Usage;
    }
    if (std::strcmp(w, "--version") == 0) return ParseOutcome::Version;
    if (std::strcmp(w, "--ports") == 0) return ParseOutcome::Ports;
    if (StartsWith(w, "--codepage=")) {
      const char* digits = w + std::strlen("--codepage=");
      char* end = nullptr;
      long page = std::strtol(digits, &end, 10);
      // The end pointer shows where the number stopped: 850x leaves it on the x, and no digits
      // leave it at the start. The upper bound is tested before the cast, so the page fits an int
      // when Find sees it.
      if (end == digits || *end != '\0' || page < 1 || page > 99999 || CodePage::Find(static_cast<int>(page)) == nullptr) {
        return Wrong(o, w, CodePage::KnownText());
      }
      o.codePage = static_cast<int>(page);
    } else if (StartsWith(w, "--device=")) {
      o.devicePath = w + std::strlen("--device=");
      if (const char* problem = TcpLineNameProblem(o.devicePath)) return Wrong(o, w, problem);
    } else if (StartsWith(w, "--read-only=")) {
      char* letters = w + std::strlen("--read-only=");
      for (char* c = letters; *c != '\0'; ++c) {
        // Upper-cased before the test, so that the later search in DriveLetters compares like with
        // like. The edit is made in argv itself, so an error names the changed word:
        // --read-only=c9 is kept as --read-only=C9.
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '5'))) {
          return Wrong(o, w, "give drive letters of -d, or slot digits 0 to 5 for -r roots, as in --read-only=CD");
        }
      }
      o.readOnly = letters;
      readOnlyWord = w;
    } else if (StartsWith(w, "--silence=")) {
      const char* digits = w + std::strlen("--silence=");
      char* end = nullptr;
      double seconds = std::strtod(digits, &end);
      // Written as a plain decimal: no hex, no exponent, nothing after it.
      bool plain = end != digits && *end == '\0' && std::strspn(digits, "0123456789.") == std::strlen(digits);
      if (!plain || !(seconds >= 0.1 && seconds <= 600)) {
        return Wrong(o, w, "the silence is seconds from 0.1 to 600, as in --silence=10");
      }
      // Adding 0.5 rounds to the nearest millisecond: 1.2347 gives 1234.7, then 1235.2, cut to
      // 1235. The range test keeps the result from 100 to 600000, so it is never the 0 that means
      // the link's own default.
      o.silenceMs = static_cast<std::int32_t>(seconds * 1000 + 0.5);
    } else if (std::strcmp(w, "--await-device") == 0) {
      o.awaitDevice = true;
    } else if (StartsWith(w, "--allow=")) {
      if (!o.allowed.Parse(w + std::strlen("--allow="))) {
        return Wrong(o, w, "expected --allow=ADDR[/BITS][,ADDR[/BITS]...], as in --allow=192.168.1.0/24,::1");
      }
    } else if (std::strlen(w) == 3 && w[0] == '-' && w[1] == 'p' && w[2] >= '1' && w[2] <= '9') {
      // COM1 is channel 2, so -p1 gives 2 and -p9 gives 10.
      o.channel = w[2] - '0' + 1;
    } else if (StartsWith(w, "-b") && std::sscanf(w + 2, "%ld", &number) == 1) {
      // Clamped before the cast to 32 bits. Where long has 64 bits, 4294976896 would otherwise
      // lose its high bits and pass for 9600.
      if (number > INT32_MAX) number = INT32_MAX;
      if (number < INT32_MIN) number = INT32_MIN;
      o.baudIndex = ChannelTable::BaudIndexFor(static_cast<std::int32_t>(number));
      o.rateAsked = number;
      o.rateUnlisted = !ListedRate(number);
      PortSetting(o, w);
    } else if (StartsWith(w, "-d")) {
      // DriveLettersProblem accepts capitals only, so this comes first. DriveLetters then points
      // at the changed text, and -dcde serves CDE.
      for (char* c = w + 2; *c != '\0'; ++c) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
      }
      if (const char* problem = DriveLettersProblem(w + 2)) return Wrong(o, w, problem);
      o.DriveLetters = w + 2;
    } else if (std::strcmp(w, "-keys") == 0) {
      o.KeysEnabled = true;
    } else if (StartsWith(w, "-o")) {
      o.OutputName = w + 2;
    } else if (StartsWith(w, "-r") && o.rootCount < kMaxRootPaths) {
      o.RootPaths[o.rootCount++] = w + 2;
    } else if (std::strcmp(w, "-fifo") == 0) {
      o.fifo = 1;
      PortSetting(o, w);
    } else if (std::strcmp(w, "-nocts") == 0) {
      o.cts = 0;
      PortSetting(o, w);
    } else if (std::strcmp(w, "-norts") == 0) {
      o.rts = 0;
      PortSetting(o, w);
    } else if (std::strcmp(w, "-str") == 0) {
      o.stream = 1;
    } else {
      return Wrong(o, w, WhyWrong(w, i > 1 ? argv[i - 1] : nullptr));
    }
  }
  // Waits for the end of the loop because -d may follow --read-only. Without -d the letters are
  // held against the default CDEFGH; with -dDE, --read-only=C is refused. Digits are skipped,
  // since they name slots and not letters. readOnlyWord is set together with readOnly, so it is
  // not null when there is a letter to complain about.
  for (const char* c = o.readOnly; *c != '\0'; ++c) {
    if (*c >= 'A' && *c <= 'Z' && std::strchr(o.DriveLetters, *c) == nullptr) {
      return Wrong(o, readOnlyWord, "names a letter that -d does not serve");
    }
  }
  // Rules given for a line that does not listen are refused rather than ignored. The 11 is the
  // length of "tcp-listen:" and must change with it. The word itself was not kept, so the option's
  // bare name stands in the message.
  if (!o.allowed.Empty() && (o.devicePath == nullptr || std::strncmp(o.devicePath, "tcp-listen:", 11) != 0)) {
    return Wrong(o, "--allow", "limits who may connect to a listening TCP line: give --device=tcp-listen:[ADDR:]PORT");
  }
  return ParseOutcome::Run;
}

void PrintVersion(std::FILE* out, const char* name) { std::fprintf(out, "%s %s\n", name, COMDRIVE_VERSION); }

void PrintUsage(std::FILE* out, const char* name) {
  std::fprintf(out, "%s\n", kBanner);
  std::fprintf(out, "\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "%s [-pM] [-bN] [-d<drive-letters>] [-r<path>]... [-o<filename>] [-fifo] [-nocts] [-norts] [-str] [-keys]\n", name);
  std::fprintf(out, "\n");
  std::fprintf(out, "-p     = port     M: 1=COM1 2=COM2 3=COM3 4=COM4 5=COM5 6=COM6 7=COM7 8=COM8 9=COM9\n");
  // The figures here are plain text: rates must be kept in step with ListedRate, and the six
  // drives and roots with kMaxRootPaths.
  std::fprintf(out, "-b     = baudrate N: 110 150 300 600 1200 2400 4800 9600 19200 38400 57600 115200 baud\n");
  std::fprintf(out, "-d     = drives   drive-letters: up to 6 different letters A-Z served as DOS drives\n");
  std::fprintf(out, "-fifo  =          shown in the settings line; the port driver runs the UART FIFO\n");
  std::fprintf(out, "-nocts =          disable CTS send/output flow control (default On)\n");
  std::fprintf(out, "-norts =          disable RTS recv/input flow control (default On)\n");
  std::fprintf(out, "-o     = output   log filename (default CON, the console; NUL discards)\n");
  std::fprintf(out, "-r     = root     a host folder for the next drive slot -d leaves free (up to 6)\n");
  std::fprintf(out, "-str   = stream   open the device as it is: no line settings or time-outs\n");
  std::fprintf(out, "\n");
  std::fprintf(out, "Example: %s -fifo -p2 -b9600 -dACDE -oNUL\n", name);
  std::fprintf(out, "\n");
  std::fprintf(out, "-keys           diagnostic keys F1..F8 (pause, trace, dumps, report level, line status,\n"
                    "                close all files)\n");
  std::fprintf(out, "--read-only=LETTERS  lend those drives for reading only (e.g. --read-only=CD)\n");
  std::fprintf(out, "--codepage=N    the DOS code page the client names files in (437; 850, 852, 866...)\n");
  // Written with fputs, so a percent sign in the help text is not taken as a format.
  std::fputs(DeviceOptionsHelp(), out);
  std::fprintf(out, "--allow=ADDR[/BITS][,...]       who may connect to a tcp-listen line (default: anyone\n"
                    "                                who reaches it)\n"
                    "--silence=SECONDS  a request stopped this long in the middle is given up and the\n"
                    "                line starts over (10 unless given)\n"
                    "--await-device  a port that cannot be opened is tried every second (for a service)\n"
                    "--ports         list the serial ports present, with their stable names and drivers\n"
                    "--version       the program's name and version\n"
                    "--help, -h      this text\n");
}

void PrintSettings(std::FILE* out, const CommandLineOptions& o) {
  std::fprintf(out, "%s\n", kBanner);
  // The baud shown is the table entry in use, not rateAsked, so the two can differ after an
  // unlisted -b number.
  std::fprintf(out, "Port:%s, Baud:%s, Output:%s, FIFO:%s, CTS:%s, RTS:%s, STR:%s\n", ChannelTable::ChannelName(o.channel),
               ChannelTable::BaudName(o.baudIndex), o.OutputName, OnOff(o.fifo), OnOff(o.cts), OnOff(o.rts),
               OnOff(o.stream));
}

}  // namespace comdrive
