// The program: start-up, the main loop and shutdown.
#pragma once

#include <csignal>
#include <cstdint>

#include "frontend/command_line.h"
#include "frontend/keyboard.h"
#include "platform/console.h"
#include "protocol/link.h"

namespace comdrive {

// Everything one run of the server uses; the entry point owns one of each.
struct ServerParts {
  ChannelTable& channels;
  DriveTable& drives;
  ServedTree& tree;
  Link& link;
  Console& console;
  Clock& clock;
};

// How often the keyboard is looked at while the link is busy; a wait of the
// link ends at once on a key, so this only bounds the cost of looking.
constexpr int kKeyLookMs = 10;
// How often a device that went away is looked for again.
constexpr int kReopenMs = 1000;
// The least time between two messages on standard error about refused
// connections.
constexpr long long kRefusalTellMs = 60000;

// Also the stop probe of long computations in the file service: a stop
// request or ESC ends them at once.
class Server : public StopProbe {
 public:
  explicit Server(const ServerParts& parts) : p_(parts), keyboard_(parts.console) {}

  // Runs the whole program on the command line; returns the exit status:
  // 0 after the usage text, 2 for a refused option value, else 1.
  int Main(int argc, char** argv);

  void RunServer(ChannelIndex channel);
  // Closes the line.
  void StopLink();
  // Asks the main loop to end; safe from a signal handler.
  void RequestStop() { stopRequested_ = 1; }

  bool StopNow() override;

 private:
  bool TimeToLookAtKeys();
  const char* LineName(ChannelIndex channel) const;
  void WarnAboutRoots();
  bool AwaitLine(ChannelIndex channel, LogStream& log);
  bool OpenEverySecond(ChannelIndex channel);
  void ClientWent(int how, LogStream& log);
  void TellRefusals(ChannelIndex channel, LogStream& log);
  void TellLineNotes(ChannelIndex channel, LogStream& log);
  void TellLogFailure(FileLogStream& file);

  ServerParts p_;
  volatile std::sig_atomic_t stopRequested_ = 0;
  bool keysEnabled_ = false;  // -keys
  const char* outputName_ = "CON";  // -o
  Keyboard keyboard_;
  long long lastKeyLookMs_ = -1;
  const char* programName_ = "comdrive";
  const char* devicePath_ = nullptr;
  KeyCode keptKey_ = kKeyNone;  // read by StopNow during a computation, for the main loop
  // Refused connections go to standard error once a minute at most; those
  // held back meanwhile are counted into the next message.
  long long refusalToldMs_ = -1;
  int refusalsHeld_ = 0;
  bool allowSet_ = false;  // --allow limits who may connect
  bool awaitDevice_ = false;  // --await-device
  bool openNoteTold_ = false;  // the device's open note went to the log (or there was none)
  Framing framingToTell_ = Framing::Auto;  // a framing found, not yet logged
};

}  // namespace comdrive
