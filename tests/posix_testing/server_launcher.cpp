#include "posix_testing/server_launcher.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace comdrive::testing {
namespace fs = std::filesystem;

std::string LinuxProgram(const char* variable, const std::string& built) {
  const char* given = std::getenv(variable);
  // A variable set to the empty string counts as unset and falls back to `built`.
  return given != nullptr && *given != '\0' ? given : built;
}

namespace {

// Read once, while the statics are initialised, so a test that sets the variable later changes
// nothing.
const std::string kLinuxBinary = LinuxProgram("COMDRIVE_TEST_SERVER", COMDRIVE_BINARY);
const std::string kWindowsBinary = COMDRIVE_WINDOWS_EXE;

// `name` as found on the PATH; empty where it is not.
std::string OnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return "";
}

// The programs under test are 64-bit. Where wine's 32-bit part is
// installed, `wine` is its 32-bit loader, which starts a 64-bit program as
// a child of start.exe: a signal a case sends then reaches start.exe, never
// the program. So wine's 64-bit loader is taken where there is one (wine64
// on the PATH, or where Debian keeps it), else wine as found on the PATH.
std::string WineProgram() {
  if (std::string loader = OnPath("wine64"); !loader.empty()) return loader;
  if (access("/usr/lib/wine/wine64", X_OK) == 0) return "/usr/lib/wine/wine64";
  std::string wine = OnPath("wine");
  return wine.empty() ? "/usr/bin/wine" : wine;
}

// Where wine finds COM3: a link scripts/wine-env.sh registered as the port.
fs::path Com3Link() {
  const char* ports = std::getenv("COMDRIVE_WINE_PORTS");
  // WINEPREFIX is only checked for presence here: without it wine would use its default prefix,
  // not the one whose ports were mapped.
  if (ports == nullptr || std::getenv("WINEPREFIX") == nullptr) {
    throw std::runtime_error("the Windows build runs through scripts/test, which prepares wine and maps its ports");
  }
  return fs::path(ports) / "com3";
}

}  // namespace

std::vector<Build> BuildsUnderTest() {
  std::vector<Build> builds{Build::Linux};
  if (!kWindowsBinary.empty()) builds.push_back(Build::Windows);
  return builds;
}

std::string BuildName(Build build) { return build == Build::Windows ? "Windows" : "Linux"; }

std::vector<std::string> ServerLauncher::LineWords(const PtyPair& pair) const {
  if (!Windows()) return {"--device=" + pair.SlavePath()};
  // Replaced in one step, so that a server opening the port meanwhile
  // finds either terminal, never no link.
  fs::path com3 = Com3Link();
  fs::path fresh = com3.string() + ".new";
  // Creating a link fails if the name exists, so one left behind by an interrupted run has to go
  // first.
  fs::remove(fresh);
  fs::create_symlink(pair.SlavePath(), fresh);
  fs::rename(fresh, com3);
  return {"-p3"};
}

std::vector<std::string> ServerLauncher::ServeWords(const PtyPair* pair, const std::vector<std::string>& more) const {
  std::vector<std::string> words;
  if (pair != nullptr) words = LineWords(*pair);
  words.insert(words.end(), {"-dC", "-oLOG.TXT"});
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

std::vector<std::string> ServerLauncher::ClientCommand(const std::string& linuxClient) const {
  if (!Windows()) return {linuxClient};
  return {WineProgram(), (fs::path(kWindowsBinary).parent_path() / "comdrive-client.exe").string()};
}

std::string ServerLauncher::LineName(const PtyPair& pair) const { return Windows() ? "COM3" : pair.SlavePath(); }

std::unique_ptr<ChildProcess> ServerLauncher::Launch(const std::vector<std::string>& words, const fs::path& dir,
                                                     const std::string& console, bool notControlling,
                                                     const std::vector<std::string>& under) const {
  std::vector<std::string> command = under;
  if (Windows()) command.insert(command.end(), {WineProgram(), kWindowsBinary});
  if (!Windows()) command.push_back(kLinuxBinary);
  command.insert(command.end(), words.begin(), words.end());
  // The first word is the program and the rest its arguments. With `under` = {"prlimit", "X"} on
  // Windows, prlimit is the program and X, wine, comdrive.exe and `words` follow in that order.
  std::string program = command.front();
  command.erase(command.begin());
  return std::make_unique<ChildProcess>(program, command, dir.string(), console, false, notControlling);
}

int ServerLauncher::StopSignal() const { return Windows() ? SIGINT : SIGTERM; }

}  // namespace comdrive::testing
