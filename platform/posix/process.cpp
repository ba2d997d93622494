#include "platform/process.h"
#include "platform/posix/stop_signal.h"
#include "platform/posix/system_calls.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace comdrive {

namespace {

// A signal handler can reach the program only through process-wide state.
void (*gOnStop)(void*) = nullptr;
void* gStopContext = nullptr;
volatile std::sig_atomic_t gStopPending = 0;
volatile std::sig_atomic_t gCloseRequested = 0;
// Written once by the first stop signal and never drained then: from then
// on every wait that watches it ends at once. A close request writes to it
// too, and takes its byte back.
int gStopPipe[2] = {-1, -1};

extern "C" void HandleStopSignal(int) {
  int saved = errno;
  if (gStopPending == 0 && gStopPipe[1] >= 0) {
    char one = 1;
    ssize_t ignored = write(gStopPipe[1], &one, 1);
    (void)ignored;
  }
  gStopPending = 1;
  if (gOnStop != nullptr) gOnStop(gStopContext);
  errno = saved;
}

// SIGUSR1: every open file is to be closed; the server's wait is woken.
extern "C" void HandleCloseSignal(int) {
  int saved = errno;
  gCloseRequested = 1;
  if (gStopPipe[1] >= 0) {
    char one = 1;
    ssize_t ignored = write(gStopPipe[1], &one, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

std::FILE* OpenNamedFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* OpenLogFile(const char* name, char* why, std::size_t whySize) {
  why[0] = '\0';
  if (strcasecmp(name, "CON") == 0) {
    std::FILE* tty = std::fopen("/dev/tty", "w");
    return tty != nullptr ? tty : stdout;
  }
  if (strcasecmp(name, "NUL") == 0) return std::fopen("/dev/null", "w");
  if (name[0] == '\0') {
    std::snprintf(why, whySize, "the log file name is empty");
    return nullptr;
  }
  // Created without emptying it: only the holder of the lock may do that.
  // Opened without waiting: a FIFO nobody reads would hold the start until
  // a reader came.
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    if (errno == ENXIO) {
      std::snprintf(why, whySize, "%s: a pipe no program reads (start its reader first)", name);
    } else {
      std::snprintf(why, whySize, "%s: %s", name, std::strerror(errno));
    }
    return nullptr;
  }
  // Its lines are written as before: each write waits for room.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::snprintf(why, whySize, "%s: in use as the log of another comdrive (it holds the file's lock)", name);
    close(fd);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    std::snprintf(why, whySize, "%s: cannot empty it: %s", name, std::strerror(errno));
    close(fd);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    std::snprintf(why, whySize, "%s: %s", name, std::strerror(errno));
    close(fd);
  }
  return f;
}

bool StopPending() { return gStopPending != 0; }

bool TakeCloseRequest() {
  if (gCloseRequested == 0) return false;
  gCloseRequested = 0;
  // The wake-up byte goes, so the next wait waits; a stop keeps its own.
  if (gStopPending == 0 && gStopPipe[0] >= 0) {
    char scrap[16];
    while (read(gStopPipe[0], scrap, sizeof scrap) > 0) {
    }
  }
  return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string RunningUser() {
  uid_t uid = geteuid();
  char buf[4096];
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(static_cast<unsigned long>(uid));
}

const char* DeviceOptionsHelp() {
  return "--device=PATH   the device for the chosen port instead of its default\n"
         "                (COM1..COM9 are /dev/ttyS0..8; e.g. --device=/dev/ttyUSB0)\n"
         "--device=tcp:HOST:PORT          connect to an emulator's serial port over TCP\n"
         "--device=tcp-listen:[ADDR:]PORT wait for a TCP connection (127.0.0.1 by default)\n";
}

int StopWakeFd() { return gStopPipe[0]; }

void AttachStopRequest(void (*onStop)(void*), void* context) {
  gOnStop = onStop;
  gStopContext = context;
  if (gStopPipe[0] < 0 && sys::NonBlockingPipe(gStopPipe) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = HandleStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  struct sigaction close {};
  close.sa_handler = HandleCloseSignal;
  sigemptyset(&close.sa_mask);
  sigaction(SIGUSR1, &close, nullptr);
  // A file that may grow no further (a size limit) must fail the write that
  // meets it, which the client is then told of, not end the server.
  signal(SIGXFSZ, SIG_IGN);
  // Nor may a log written to a pipe whose reader went away: the write fails
  // (the operator is told once) and the files in use are closed as usual.
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace comdrive
