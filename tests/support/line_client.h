// A client on the master side of a pseudo-terminal pair, speaking frames to
// a server started as a program, and the time such a program takes to end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "posix_testing/child_process.h"
#include "posix_testing/pty_pair.h"
#include "support/link_harness.h"

namespace comdrive::testing {

struct LineClient {
  PtyPair& line;
  int waitMs = 5000;  // for a reply, unless a call says otherwise
  // The whole reply to `request` as it came (short when it did not come).
  Bytes ExchangeBytes(const Bytes& request, int timeoutMs = 0) {
    if (timeoutMs <= 0) timeoutMs = waitMs;
    EXPECT_TRUE(line.WriteAll(request));
    ReplyFrame reply;
    // Whatever length the header gives, up to what any test asks for.
    ReadReply(line, timeoutMs, reply, 1 << 24);
    return reply.Received();
  }
  // The reply decoded; all fields empty when it did not come whole.
  Reply Exchange(const Bytes& request, int timeoutMs = 0) { return ParseReply(ExchangeBytes(request, timeoutMs)); }
};

// Milliseconds from now until the process ends (or -1 after timeoutMs);
// its exit status goes to `status`.
inline long long MsUntilExit(ChildProcess& p, int timeoutMs, int* status) {
  auto start = std::chrono::steady_clock::now();
  *status = p.Wait(timeoutMs);
  if (*status < 0) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace comdrive::testing
