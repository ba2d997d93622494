#include "platform/process.h"

#include <csignal>
#include <cstring>
#include <strings.h>

namespace comdrive {

namespace {

// A signal handler can reach the program only through process-wide state.
void (*gOnStop)(void*) = nullptr;
void* gStopContext = nullptr;
volatile std::sig_atomic_t gStopPending = 0;

extern "C" void HandleStopSignal(int) {
  gStopPending = 1;
  if (gOnStop != nullptr) gOnStop(gStopContext);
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

void AttachStopRequest(void (*onStop)(void*), void* context) {
  gOnStop = onStop;
  gStopContext = context;
  struct sigaction sa {};
  sa.sa_handler = HandleStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace comdrive
