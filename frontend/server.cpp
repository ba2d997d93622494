#include "frontend/server.h"

#include "wire/code_page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/operator_keys.h"
#include "frontend/port_listing.h"
#include "frontend/progress_line.h"
#include "platform/process.h"

namespace comdrive {

namespace {

void StopFromSignal(void* server) { static_cast<Server*>(server)->RequestStop(); }

}  // namespace

bool Server::StopNow() {
  if (stopRequested_ || StopPending()) return true;
  // ESC is looked for while a request computes; another key is kept for
  // the main loop (one: the operator does not type ahead of a busy server).
  if (keptKey_ == kKeyNone && (keyboard_.ByteHeld() || p_.console.InputWaiting())) {
    KeyCode key = keyboard_.PollKey();
    if (key == kKeyEsc) {
      stopRequested_ = 1;
      return true;
    }
    keptKey_ = key;
  }
  return false;
}

void Server::StopLink() { p_.channels.CloseChannel(p_.link.Channel()); }

int Server::Main(int argc, char** argv) {
  static char emptyName[] = "";
  char* name = argc > 0 ? argv[0] : emptyName;
  ProgramName(name);
  programName_ = name;
  CommandLineOptions o;
  ParseOutcome outcome = ParseCommandLine(argc, argv, o);
  if (outcome == ParseOutcome::Version) {
    PrintVersion(stdout, name);
    return 0;
  }
  if (outcome == ParseOutcome::Ports) {
    PrintPorts(stdout, FindSerialPorts(""));
    return 0;
  }
  if (outcome == ParseOutcome::Usage || outcome == ParseOutcome::Wrong) {
    p_.console.ClearScreen();
    PrintUsage(stdout, name);
    std::fflush(stdout);
    // A typo must not pass for a request for help: a script or a service
    // manager sees the status, a person the word.
    if (outcome == ParseOutcome::Wrong) {
      std::fprintf(stderr, "%s: %s: %s\n", name, o.wrongWord, o.wrongReason);
      return 2;
    }
    return 0;
  }
  for (int i = 0; i < o.rootCount; ++i) {
    if (std::strlen(o.RootPaths[i]) > kMaxRootLength) {
      std::fprintf(stderr, "%s: root path longer than %zu characters: %s\n", name, kMaxRootLength, o.RootPaths[i]);
      return 2;
    }
  }
  keysEnabled_ = o.KeysEnabled;
  if (o.silenceMs > 0) p_.link.SetSilenceLimit(o.silenceMs);
  outputName_ = o.OutputName;
  devicePath_ = o.devicePath;
  DriveSetup setup;
  setup.DriveLetters = o.DriveLetters;
  setup.ReadOnlyDrives = o.readOnly;
  for (int i = 0; i < kMaxRootPaths; ++i) setup.RootPaths[i] = o.RootPaths[i];
  p_.drives.SetUp(setup);
  p_.tree.SetRoots(p_.drives);
  p_.tree.SetCodePage(*CodePage::Find(o.codePage));

  p_.console.ClearScreen();
  PrintSettings(stdout, o);
  std::fflush(stdout);
  if (o.rateUnlisted) {
    std::fprintf(stderr, "%s: -b%ld: not a rate of the list; the line runs at %ld bit/s\n", name, o.rateAsked,
                 static_cast<long>(ChannelTable::BaudRate(o.baudIndex)));
  }
  if ((IsTcpLineName(o.devicePath) || IsPipeLineName(o.devicePath)) && o.portSettingWord != nullptr) {
    std::fprintf(stderr, "%s: %s: %s has no bit rate, parity, flow control or line status; "
                 "%s does not apply there\n", name, o.devicePath,
                 IsTcpLineName(o.devicePath) ? "a TCP line" : "a named pipe", o.portSettingWord);
  }
  if (o.readOnly[0] != '\0') std::fprintf(stderr, "%s: lent for reading only: %s\n", name, o.readOnly);

  p_.channels.InitChannelTable();
  p_.channels.Devices().AllowPeers(o.allowed);
  allowSet_ = !o.allowed.Empty();
  awaitDevice_ = o.awaitDevice;
  p_.channels.SetStreamMode(o.channel, o.stream != 0, o.devicePath);
  // 8 data bits, one stop bit, odd parity.
  ChannelSettings line;
  line.cts = o.cts != 0;
  line.rts = o.rts != 0;
  line.baudIndex = o.baudIndex;
  p_.channels.ConfigureChannel(o.channel, line);
  // Interrupt, termination and hang-up end the loop after the current
  // RunLink, so the normal shutdown closes every file.
  AttachStopRequest(StopFromSignal, this);
  p_.tree.WatchStop(this);
  RunServer(o.channel);
  p_.tree.WatchStop(nullptr);
  p_.channels.CloseAllChannels();
  return 1;
}

// The line as the operator named it: the device given, else the port.
const char* Server::LineName(ChannelIndex channel) const {
  return devicePath_ != nullptr ? devicePath_ : ChannelTable::ChannelName(channel);
}

// Looks at the keyboard when a wait ended on it, a byte of a key is held,
// or kKeyLookMs has passed; looking costs system calls that a busy link
// should not pay for every handful of bytes.
bool Server::TimeToLookAtKeys() {
  TimeMark now = p_.clock.Now();
  long long ms = MsOf(now);
  bool due = lastKeyLookMs_ < 0 || ms - lastKeyLookMs_ >= kKeyLookMs || ms < lastKeyLookMs_;
  if (p_.channels.TakeAttention() || keyboard_.ByteHeld() || due) {
    lastKeyLookMs_ = ms;
    return true;
  }
  return false;
}

// A drive whose folder is missing is served empty; the operator is told.
void Server::WarnAboutRoots() {
  for (int i = 0; i < kDriveCount; ++i) {
    const DriveSlot& slot = p_.drives.Slot(i);
    if (!slot.served || slot.root[0] == '\0') continue;
    // A -r root is named as the user gave it, with the slot a client selects.
    const char* given = slot.hostRoot;
    const char* problem = p_.tree.RootProblem(i);
    if (problem == nullptr) continue;
    if (given != nullptr) {
      std::fprintf(stderr, "%s: warning: drive slot %d (-r%s) is served empty: %s\n", programName_, i, given, problem);
    } else {
      std::fprintf(stderr, "%s: warning: drive %s is served empty: %s\n", programName_, slot.root, problem);
    }
  }
}

// The device hung up or went away (an unplugged adapter, the other side of
// a pseudo-terminal closed): say so once, drop what was under way, and open
// it again every second until it is back. Keys and stops act meanwhile.
// False when the server is to end.
bool Server::AwaitLine(ChannelIndex channel, LogStream& log) {
  // The peer of a TCP line we connect to that closed its end ended a
  // session, as a client of a listening line does: told at report level
  // ALL, and connected to again without a word.
  bool closed = p_.channels.Devices().PeerClosed();
  bool all = p_.link.ReportLevel() != 0;
  const char* reason = p_.channels.Devices().FailureText();
  if (!closed) {
    log.Printf("LINE LOST: %s\n", reason);
    std::fprintf(stderr, "%s: %s; opening it again every second\n", programName_, reason);
  } else if (all) {
    log.Printf("LINE CLOSED: the peer closed the connection\n");
  }
  log.Flush();
  p_.link.DropExchange();
  p_.channels.CloseChannel(channel);
  if (!OpenEverySecond(channel)) return false;
  if (!closed || all) log.Printf("LINE BACK\n");
  log.Flush();
  openNoteTold_ = false;
  if (!closed) std::fprintf(stderr, "%s: %s is back\n", programName_, LineName(channel));
  return true;
}

// Tries to open the channel every second until it opens (true) or the
// server is to end (false). Keys and stops act meanwhile.
bool Server::OpenEverySecond(ChannelIndex channel) {
  for (;;) {
    TimeMark start = p_.clock.Now();
    for (;;) {
      if (stopRequested_ || StopPending()) return false;
      TimeMark now = p_.clock.Now();
      long long waited = MsOf(now) - MsOf(start);
      if (waited >= kReopenMs) break;
      p_.channels.WaitChannel(channel, static_cast<int>(kReopenMs - waited));
      if (p_.channels.TakeAttention() || keyboard_.ByteHeld()) {
        KeyCode key = keyboard_.PollKey();
        if (key == kKeyEsc) return false;
        // The diagnostic keys still answer; the link takes no step.
        if (key != kKeyNone && keysEnabled_) p_.link.RunLink(CommandOfKey(key), 0);
      }
    }
    if (p_.channels.OpenChannel(channel, "rwb")) {
      // A port keeps what arrived while nobody served it; a new TCP or
      // pipe connection holds only what its peer has sent to us since.
      if (!IsTcpLineName(devicePath_) && !IsPipeLineName(devicePath_)) p_.channels.DiscardInput(channel);
      return true;
    }
  }
}

// Connections a listening line closed at once: each at report level ALL;
// one from an address not allowed at every level, and either kind on
// standard error, once a minute at most (a port scan must not flood them).
void Server::TellRefusals(ChannelIndex channel, LogStream& log) {
  LineRefusals r;
  if (!p_.channels.Devices().TakeRefusals(p_.channels.Record(channel).handle, r)) return;
  long long now = MsOf(p_.clock.Now());
  bool tell = refusalToldMs_ < 0 || now - refusalToldMs_ >= kRefusalTellMs;
  bool all = p_.link.ReportLevel() != 0;
  if (r.busy > 0 && all) {
    log.Printf("LINE BUSY: closed a connection from %s (%d): another client is served\n", r.busyPeer, r.busy);
  }
  if (r.notAllowed > 0 && (all || tell)) {
    log.Printf("LINE REFUSED: closed a connection from %s (%d): its address is not allowed\n", r.notAllowedPeer,
               r.notAllowed);
  }
  log.Flush();
  int count = r.busy + r.notAllowed;
  if (!tell) {
    refusalsHeld_ += count;
    return;
  }
  refusalToldMs_ = now;
  char more[64] = "";
  if (refusalsHeld_ + count > 1) std::snprintf(more, sizeof more, " (%d since the last message)", refusalsHeld_ + count);
  refusalsHeld_ = 0;
  if (r.notAllowed > 0) {
    std::fprintf(stderr, "%s: %s: closed a connection from %s: its address is not allowed by --allow%s\n",
                 programName_, devicePath_, r.notAllowedPeer, more);
  } else {
    std::fprintf(stderr, "%s: %s: closed a connection from %s: the line is busy with another client%s\n",
                 programName_, devicePath_, r.busyPeer, more);
  }
}

// What the device could not set up at its open, and the framing its peer
// was found to use: at report level ALL, as soon as the level is ALL.
void Server::TellLineNotes(ChannelIndex channel, LogStream& log) {
  if (Framing found = p_.channels.TakeRecognisedFraming(channel); found != Framing::Auto) framingToTell_ = found;
  if (p_.link.ReportLevel() == 0 || (openNoteTold_ && framingToTell_ == Framing::Auto)) return;
  const char* note = p_.channels.Devices().OpenNote();
  if (!openNoteTold_ && note[0] != '\0') log.Printf("LINE NOTE: %s\n", note);
  openNoteTold_ = true;
  if (framingToTell_ != Framing::Auto) {
    log.Printf("LINE FRAMING: %s, known by the peer's first bytes\n", FramingName(framingToTell_));
    framingToTell_ = Framing::Auto;
  }
  log.Flush();
}

// The client of a listening line went. A client that closed its end is
// the normal end of a session; a connection that failed is a lost line.
// Either way what was under way with it is dropped, and the next client
// starts clean.
void Server::ClientWent(int how, LogStream& log) {
  p_.link.DropExchange();
  if (how == kClientClosed) {
    if (p_.link.ReportLevel()) log.Printf("LINE CLOSED: the peer closed the connection\n");
  } else {
    const char* reason = p_.channels.Devices().FailureText();
    log.Printf("LINE LOST: %s\n", reason);
    std::fprintf(stderr, "%s: %s; waiting for the next client\n", programName_, reason);
  }
  log.Flush();
}

void Server::RunServer(ChannelIndex channel) {
  char why[768];
  std::FILE* opened = OpenLogFile(outputName_, why, sizeof why);
  // Standard output stays as it is; what went wrong goes to standard error.
  if (opened == nullptr) std::fprintf(stderr, "%s: cannot open the log: %s; logging to the console\n", programName_, why);
  std::FILE* logFile = opened != nullptr ? opened : stdout;
  FileLogStream file(logFile);
  ProgressLine progress(p_.console, p_.clock);
  progress.FlushFirst(&file);
  LogBesideProgress log(file, progress);
  bool started = p_.link.StartLink(channel, &log, false);
  // An emulator's serial server or pipe is often there only once the
  // emulator runs: a TCP line we connect to, or a pipe, is tried every
  // second, as after a drop; so is any port with --await-device.
  bool connecting = !started && (awaitDevice_ || (devicePath_ != nullptr && (std::strncmp(devicePath_, "tcp:", 4) == 0 ||
                                                                             IsPipeLineName(devicePath_))));
  if (!started) {
    const char* reason = p_.channels.Devices().FailureText();
    // The device's reason names the device and what failed ("cannot
    // listen", "cannot configure"); else the line is named here.
    const char* line = LineName(channel);
    std::size_t named = std::strlen(line);
    if (std::strncmp(reason, line, named) == 0 && reason[named] == ':') {
      std::fprintf(stderr, "%s: %s%s\n", programName_, reason, connecting ? "; trying again every second" : "");
    } else {
      std::fprintf(stderr, "%s: cannot open %s: %s%s\n", programName_, line,
                   reason[0] != '\0' ? reason : "the port could not be opened",
                   connecting ? "; trying again every second" : "");
    }
  }
  if (connecting) p_.drives.InitDrives();
  if (started || connecting) WarnAboutRoots();
  if (started && !allowSet_ && p_.channels.Devices().ListensBeyondLoopback(p_.channels.Record(channel).handle)) {
    std::fprintf(stderr, "%s: warning: %s takes connections from beyond this machine: anyone who reaches the port "
                 "can read and change the drives; --allow=ADDR[/BITS] limits who may connect\n",
                 programName_, devicePath_);
  }
  if (started || connecting) {
    stopRequested_ = 0;
    p_.console.EnterKeyMode();
    if (connecting && OpenEverySecond(channel)) {
      std::fprintf(stderr, "%s: %s is there\n", programName_, LineName(channel));
      started = 1;
    }
  }
  if (started) {
    for (;;) {
      if (int how = p_.channels.TakeClientGone(channel)) ClientWent(how, log);
      TellRefusals(channel, log);
      TellLineNotes(channel, log);
      if (p_.channels.LineDown(channel)) {
        if (!AwaitLine(channel, log)) break;
        continue;
      }
      // Nothing to do: one wait for the line, the keyboard and a stop.
      // Held by the operator, or past an oversized header: nothing moves
      // until a key or the resync, so wait for whichever comes first.
      if (!keyboard_.ByteHeld() && !stopRequested_ && !StopPending()) {
        if (p_.link.Idle()) {
          p_.channels.WaitChannel(channel, -1);
        } else if (std::int32_t quiet = p_.link.QuietMs(); quiet > 0) {
          p_.channels.WaitAttention(channel, quiet);
        }
      }
      if (TakeCloseRequest()) p_.link.CloseAllFilesNow();
      KeyCode key = keptKey_;
      keptKey_ = kKeyNone;
      if (key == kKeyNone && TimeToLookAtKeys()) key = keyboard_.PollKey();
      if (key == kKeyEsc) break;
      p_.link.RunLink(keysEnabled_ ? CommandOfKey(key) : LinkCommand::None, 20);
      for (std::string note; p_.tree.TakeRootNote(note);) log.Printf("%s\n", note.c_str());
      TellLogFailure(file);
      std::int64_t done = 0;
      std::int64_t total = 0;
      const char* label = "";
      std::uint32_t serial = 0;
      bool open = p_.link.FileUnderway(done, total, label, serial);
      progress.Update(open, label, done, total, serial);
      // A stop asked for while the server was starting counts as well.
      if (stopRequested_ || StopPending()) break;
    }
    progress.Erase();
  }
  if (started || connecting) p_.console.RestoreKeyMode();
  StopLink();
  log.Flush();
  TellLogFailure(file);
  // The last lines reach the file only when it closes cleanly.
  if (opened != nullptr && opened != stdout && std::fclose(opened) != 0) {
    std::fprintf(stderr, "%s: cannot close the log %s: %s; its last lines may be lost\n", programName_, outputName_,
                 std::strerror(errno));
  }
}

// Said once on standard error: the log cannot be written (a full disk, a
// closed pipe), so the operator knows its lines are being lost.
void Server::TellLogFailure(FileLogStream& file) {
  if (int err = file.TakeFailure()) {
    std::fprintf(stderr, "%s: cannot write the log %s: %s; its lines are lost from here on\n", programName_,
                 file.File() == stdout ? "(standard output)" : outputName_, std::strerror(err));
  }
}

}  // namespace comdrive
