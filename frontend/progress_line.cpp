/*
 * Times the current file and draws its progress on the console's status line. Update restarts the
 * clock on a new serial, limits how often Format runs, and records in shown_ whether a line is up,
 * which is what Erase goes by.
 */
#include "frontend/progress_line.h"

#include <cstdio>

namespace comdrive {

long long ProgressLine::NowMs() {
  return MsOf(clock_.Now());
}

void ProgressLine::Format(char* out, std::size_t size, const char* label, std::int64_t done, std::int64_t total,
                          long long elapsedMs) {
  double seconds = static_cast<double>(elapsedMs) / 1000.0;
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const char* name = label[0] != '\0' ? label : "(no file)";
  if (total < 0) {
    // Being written: how much there is so far, and how fast it comes.
    std::snprintf(out, size, "%s  %lld bytes  %.0f bytes/s", name, static_cast<long long>(done), rate);
    return;
  }
  char left[32] = "--:--";
  if (rate > 0 && total >= done) {
    // Rounded to whole seconds: 1000 of 4000 bytes in 2000 ms is 500 bytes/s, so 3000 more take 6
    // s, shown as 0:06.
    long long s = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lld:%02lld", s / 60, s % 60);
  }
  // An empty file counts as complete, which also avoids a division by zero.
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::snprintf(out, size, "%s  %lld of %lld bytes (%d%%)  %.0f bytes/s  %s left", name,
                static_cast<long long>(done), static_cast<long long>(total), percent, rate, left);
}

void ProgressLine::Update(bool active, const char* label, std::int64_t done, std::int64_t total,
                          std::uint32_t serial) {
  long long now = NowMs();
  // A new file: timed from here, which is its OPEN or CREA.
  if (active && (!active_ || serial != lastSerial_)) {
    Erase();
    startMs_ = now;
  }
  if (!active) {
    Erase();
    active_ = false;
    return;
  }
  active_ = true;
  lastSerial_ = serial;
  // The redraw interval counts only while a line is shown, so one erased for log text returns at
  // the next Update.
  if (now - startMs_ < kProgressAfterMs || (shown_ && now - drawnMs_ < kProgressEveryMs)) return;
  char text[kProgressTextSize];
  Format(text, sizeof text, label, done, total, now - startMs_);
  if (flushFirst_ != nullptr) flushFirst_->Flush();
  shown_ = console_.ShowStatus(text);
  drawnMs_ = now;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  console_.ClearStatus();
  shown_ = false;
}

}  // namespace comdrive
