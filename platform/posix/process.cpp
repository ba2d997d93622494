#include "platform/process.h"
#include "platform/posix/stop_signal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <strings.h>

namespace comdrive {

namespace {

// A signal handler can reach the program only through process-wide state.
void (*gOnStop)(void*) = nullptr;
void* gStopContext = nullptr;
volatile std::sig_atomic_t gStopPending = 0;
// Written once by the first stop signal and never drained: from then on
// every wait that watches it ends at once.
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

}  // namespace

std::FILE* OpenLogFile(const char* name) {
  if (strcasecmp(name, "CON") == 0) {
    std::FILE* tty = std::fopen("/dev/tty", "w");
    return tty != nullptr ? tty : stdout;
  }
  if (strcasecmp(name, "NUL") == 0) return std::fopen("/dev/null", "w");
  if (name[0] == '\0') return nullptr;
  return std::fopen(name, "w");
}

bool StopPending() { return gStopPending != 0; }

int StopWakeFd() { return gStopPipe[0]; }

void AttachStopRequest(void (*onStop)(void*), void* context) {
  gOnStop = onStop;
  gStopContext = context;
  if (gStopPipe[0] < 0 && pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) gStopPipe[0] = gStopPipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = HandleStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A file that may grow no further (a size limit) must fail the write that
  // meets it, which the client is then told of, not end the server.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace comdrive
