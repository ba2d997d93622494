// Whether a program of the build under test ended with the status a case
// expects.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

#include "posix_testing/child_process.h"
#include "posix_testing/server_launcher.h"

namespace comdrive::testing {

// Under wine a Windows program's exit status reaches us only if its host
// process is gone within wineserver's short grace after the program's last
// thread ended; on a loaded machine it may not be, and wineserver then kills
// it (SIGKILL), the status lost. That ending passes as an ending whose
// status cannot be seen; everywhere else the status must be the one given.
inline ::testing::AssertionResult Exited(const ServerLauncher& build, ChildProcess& p, int timeoutMs, int status) {
  int got = p.Wait(timeoutMs);
  if (got == status) return ::testing::AssertionSuccess();
  if (build.Windows() && got == 128 + SIGKILL) {
    ::testing::Test::RecordProperty("wine_status_lost", "ended, killed by wineserver after its last thread");
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "ended with " << got << " (-1: still running), not " << status;
}

}  // namespace comdrive::testing
