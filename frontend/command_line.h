// The command line: option words, the usage text and the settings line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/peer_rules.h"
#include "serial/channel_table.h"

namespace comdrive {

constexpr const char* kBanner = "comdrive 1.0 - serial drive server";
constexpr int kMaxRootPaths = 6;

struct CommandLineOptions {
  ChannelIndex channel = 2;  // COM1
  std::int32_t baudIndex = 11;  // 115200
  std::uint16_t fifo = 0;
  std::uint16_t cts = 1;
  std::uint16_t rts = 1;
  std::uint16_t stream = 0;
  bool KeysEnabled = false;
  const char* OutputName = "CON";
  const char* DriveLetters = "CDEFGH";
  const char* RootPaths[kMaxRootPaths] = {};
  // The drives lent for reading only (--read-only=LETTERS, upper-cased in
  // place): -d letters, or slot digits 0-5.
  const char* readOnly = "";
  int rootCount = 0;
  // The device the chosen channel opens instead of its own name.
  const char* devicePath = nullptr;
  // The DOS code page the client names files in.
  int codePage = 437;
  // A port that cannot be opened at start is tried every second, as a TCP
  // line one connects to is (--await-device; for a service started before
  // its adapter is plugged in).
  bool awaitDevice = false;
  // How long a frame may stop in the middle before the link starts over
  // (--silence=SECONDS, in milliseconds); 0: the link's own ten seconds.
  std::int32_t silenceMs = 0;
  // Who may connect to a listening TCP line (--allow); everyone when empty.
  PeerRules allowed;
  // A -b number that is no rate of the list (rateUnlisted), and so runs
  // at the entry the list search gives.
  long rateAsked = 0;
  bool rateUnlisted = false;
  // The first word given that sets what a serial port has and a TCP line or
  // pipe has not (-b, -fifo, -nocts, -norts); nullptr when none was.
  const char* portSettingWord = nullptr;
  // After ParseOutcome::Wrong: the word, and what is wrong with it.
  const char* wrongWord = nullptr;
  const char* wrongReason = "";
};

// Run: serve. Usage: the usage text was asked for (--help, -h, -?, /?).
// Version: --version. Ports: the list of serial ports (--ports). Wrong: a word that fits no option, or a value an
// option cannot take; the usage text follows, and the word is named.
enum class ParseOutcome { Run, Usage, Version, Ports, Wrong };

// Cuts the first command-line word in place to the bare program name.
void ProgramName(char* word);

const char* OnOff(std::uint16_t flag);

// Reads the words after the first, left to right; the first form that fits
// a word decides. Upper-cases the letters of a "-d" word in place.
ParseOutcome ParseCommandLine(int argc, char** argv, CommandLineOptions& options);

void PrintUsage(std::FILE* out, const char* programName);
// "comdrive 1.0.0": the name and the version of this build.
void PrintVersion(std::FILE* out, const char* programName);
void PrintSettings(std::FILE* out, const CommandLineOptions& options);

}  // namespace comdrive
