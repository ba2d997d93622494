/*
 * Forks and executes a program with its standard streams redirected, then follows it by its
 * process id. pid_ ties the methods together: it stays positive until Wait collects the exit and
 * sets it to -1, after which Signal and the destructor do nothing. CpuSeconds and PeakResidentKiB
 * read the child's /proc entry, so they have to be called before that. Output and Errors read
 * files and still work afterwards.
 */
#include "posix_testing/child_process.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace comdrive::testing {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::string& stdinPath, bool outputToInput,
                           bool notControlling) {
  static int counter = 0;
  ++counter;
  outPath_ = workDir + "/child-" + std::to_string(counter) + ".out";
  errPath_ = workDir + "/child-" + std::to_string(counter) + ".err";
  // Built before the fork, so the child allocates no memory between fork and execv, when a lock
  // held by another thread would stay locked.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();  // a session of its own: a terminal on stdin becomes its console
    if (chdir(workDir.c_str()) != 0) _exit(126);
    int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDWR | (notControlling ? O_NOCTTY : 0));
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 for failed preparation and 127 for a failed execv reach the parent through Wait as
    // ordinary exit statuses.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(outputToInput ? in : out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int ChildProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  // Looked at every millisecond, so the moment of the exit is known closely.
  for (int waited = 0; waited <= timeoutMs; ++waited) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once collected, the number may be given to another process, so it must not be signalled
      // again.
      pid_ = -1;
      // A death by signal is offset by 128: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(1000);
  }
  // pid_ is kept, so a later Wait can still collect the child.
  return -1;
}

void ChildProcess::Signal(int signalNumber) {
  if (pid_ > 0) kill(pid_, signalNumber);
}

int ChildProcess::TerminateSignal() { return SIGTERM; }

double ChildProcess::CpuSeconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping the parenthesis and the blank makes the state, field 3, the first one read; 14 and 15
  // are then user and system clock ticks.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ChildProcess::PeakResidentKiB() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string ChildProcess::Output() const { return ReadFile(outPath_); }

std::string ChildProcess::Errors() const { return ReadFile(errPath_); }

}  // namespace comdrive::testing
