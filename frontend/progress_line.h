// The status line of a file on the console: from its OPEN or CREA to its
// CLOS, the bytes of it moved, of its size for a file read, the rate and the
// time left over the whole file; redrawn in place a few times a second once
// the file has been open a second, and erased at its CLOS or before a log
// line is printed. Never in a log file: it goes to the console only, and
// only when that is a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/log_stream.h"

namespace comdrive {

// A transfer is shown once it has lasted this long, and redrawn at most
// this often.
constexpr long long kProgressAfterMs = 1000;
constexpr long long kProgressEveryMs = 250;
// Room for a label (a path and a host name) and the figures.
constexpr std::size_t kProgressTextSize = 4352;

class ProgressLine {
 public:
  ProgressLine(Console& console, Clock& clock) : console_(console), clock_(clock) {}
  // A log that is flushed before the line is drawn, so that text it holds
  // cannot land behind the line on the terminal.
  void FlushFirst(LogStream* log) { flushFirst_ = log; }

  // After each round of the link: the file open, if any; a new serial is a
  // new file. A total below 0 is not known (a file being written).
  void Update(bool active, const char* label, std::int64_t done, std::int64_t total, std::uint32_t serial);
  void Erase();

  // The text for a file: its label, done of total, rate, time left.
  static void Format(char* out, std::size_t size, const char* label, std::int64_t done, std::int64_t total,
                     long long elapsedMs);

 private:
  long long NowMs();

  Console& console_;
  Clock& clock_;
  bool active_ = false;
  bool shown_ = false;
  long long startMs_ = 0;
  long long drawnMs_ = 0;
  std::uint32_t lastSerial_ = 0;
  LogStream* flushFirst_ = nullptr;
};

// The log with the status line out of its way: the line is erased before
// any text of the log reaches the console.
class LogBesideProgress : public LogStream {
 public:
  LogBesideProgress(LogStream& log, ProgressLine& progress) : log_(log), progress_(progress) {}
  void Write(const char* text, std::size_t length) override {
    progress_.Erase();
    log_.Write(text, length);
  }
  void Flush() override { log_.Flush(); }

 private:
  LogStream& log_;
  ProgressLine& progress_;
};

}  // namespace comdrive
