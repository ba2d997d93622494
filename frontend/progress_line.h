// The status line of a long transfer on the console: file, bytes done of the
// total, rate and time left, redrawn in place a few times a second once a
// READ, RDLN or WRIT has lasted a second, and erased when it ends or before
// a log line is printed. Never in a log file: it goes to the console only,
// and only when that is a terminal.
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

class ProgressLine {
 public:
  ProgressLine(Console& console, Clock& clock) : console_(console), clock_(clock) {}
  // A log that is flushed before the line is drawn, so that text it holds
  // cannot land behind the line on the terminal.
  void FlushFirst(LogStream* log) { flushFirst_ = log; }

  // After each round of the link: the transfer under way, if any.
  void Update(bool active, const char* path, std::int32_t done, std::int32_t total);
  void Erase();

  // The text for a transfer: path, done of total, rate, time left.
  static void Format(char* out, std::size_t size, const char* path, std::int32_t done, std::int32_t total,
                     long long elapsedMs);

 private:
  long long NowMs();

  Console& console_;
  Clock& clock_;
  bool active_ = false;
  bool shown_ = false;
  long long startMs_ = 0;
  long long drawnMs_ = 0;
  std::int32_t lastTotal_ = -1;
  const char* lastPath_ = nullptr;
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
