// Starts either build of the server for an end-to-end test: the Linux
// program itself, or comdrive.exe under wine with its COM3 mapped onto the
// test's pseudo-terminal. A case written once against the launcher checks
// both builds.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "posix_testing/child_process.h"
#include "posix_testing/pty_pair.h"

namespace comdrive::testing {

enum class Build { Linux, Windows };

// The Linux program a test starts: the one built beside the test, or the
// one the environment variable names (scripts/test points
// COMDRIVE_TEST_SERVER and COMDRIVE_TEST_CLIENT at another CPU's build,
// started under its emulator).
std::string LinuxProgram(const char* variable, const std::string& built);

// The builds this test run covers: the Linux one always, the Windows one
// when the test build was configured with comdrive.exe (scripts/test does).
std::vector<Build> BuildsUnderTest();
// "Linux" or "Windows", as test names carry them.
std::string BuildName(Build build);
inline void PrintTo(Build build, std::ostream* out) { *out << BuildName(build); }

class ServerLauncher {
 public:
  explicit ServerLauncher(Build build) : build_(build) {}
  Build build() const { return build_; }
  bool Windows() const { return build_ == Build::Windows; }

  // The words that put the server's line on `pair`: the Linux build opens
  // the terminal by its path, the Windows build opens COM3, which is mapped
  // onto the terminal here (a pair mapped again replaces the one before, as
  // a new adapter under the same port name does).
  std::vector<std::string> LineWords(const PtyPair& pair) const;
  // The words most cases start a server with: the line on `pair` (none
  // when nullptr: `more` names the device), drive C, the log LOG.TXT, then
  // `more`.
  std::vector<std::string> ServeWords(const PtyPair* pair, const std::vector<std::string>& more = {}) const;
  // The name the server gives that line in its messages and log.
  std::string LineName(const PtyPair& pair) const;
  // Starts the build with `words` in `dir`; standard input from `console`
  // (a terminal's path, or none), as ChildProcess takes it. With `under`,
  // the build is started by that command (such as prlimit and its words),
  // which runs the command line that follows its own words.
  std::unique_ptr<ChildProcess> Launch(const std::vector<std::string>& words, const std::filesystem::path& dir,
                                       const std::string& console = "", bool notControlling = false,
                                       const std::vector<std::string>& under = {}) const;
  // The stop request each system has for a console program: SIGTERM for
  // the Linux build; for the Windows one the interrupt, which wine hands to
  // the program as CTRL_C_EVENT (a SIGTERM makes wine end the process
  // without the program's own shutdown).
  int StopSignal() const;
  // The command that starts this build's comdrive-client: `linuxClient`
  // itself, or comdrive-client.exe (beside comdrive.exe) under wine.
  std::vector<std::string> ClientCommand(const std::string& linuxClient) const;

 private:
  Build build_;
};

}  // namespace comdrive::testing
