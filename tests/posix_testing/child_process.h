// A program started for a test, with its standard streams where the test
// wants them.
#pragma once

#include <string>
#include <vector>

namespace comdrive::testing {

class ChildProcess {
 public:
  // Starts `program` with `args` in `workDir`. Standard input comes from
  // `stdinPath` (or /dev/null when empty); standard output and error go to
  // files in the working directory, read back with Output() and Errors().
  // With `outputToInput`, standard output goes to `stdinPath` as well. The
  // child runs in a session of its own; a terminal on `stdinPath` becomes
  // its controlling terminal unless `notControlling` is set.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const std::string& stdinPath = "", bool outputToInput = false, bool notControlling = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits for the exit; returns the status, or -1 when it did not end in
  // time (it is then killed).
  int Wait(int timeoutMs);
  void Signal(int signalNumber);
  // SIGTERM, for tests that need the number without the header.
  static int TerminateSignal();
  // User and system CPU time the process has used so far, in seconds.
  double CpuSeconds() const;
  // The process's peak resident memory so far, in KiB.
  long PeakResidentKiB() const;
  std::string Output() const;
  std::string Errors() const;

 private:
  int pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

}  // namespace comdrive::testing
