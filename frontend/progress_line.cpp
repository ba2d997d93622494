#include "frontend/progress_line.h"

#include <cstdio>

namespace comdrive {

long long ProgressLine::NowMs() {
  TimeMark m = clock_.Now();
  return static_cast<long long>(m.seconds) * 1000 + m.milliseconds;
}

void ProgressLine::Format(char* out, std::size_t size, const char* path, std::int32_t done, std::int32_t total,
                          long long elapsedMs) {
  double seconds = static_cast<double>(elapsedMs) / 1000.0;
  double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  char left[32] = "--:--";
  if (rate > 0 && total >= done) {
    long long s = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lld:%02lld", s / 60, s % 60);
  }
  int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 100;
  std::snprintf(out, size, "%s  %ld of %ld bytes (%d%%)  %.0f bytes/s  %s left", path[0] != '\0' ? path : "(no file)",
                static_cast<long>(done), static_cast<long>(total), percent, rate, left);
}

void ProgressLine::Update(bool active, const char* path, std::int32_t done, std::int32_t total) {
  long long now = NowMs();
  // A new transfer: another total or file, or one after a pause in moving.
  if (active && (!active_ || total != lastTotal_ || path != lastPath_)) {
    Erase();
    startMs_ = now;
  }
  if (!active) {
    Erase();
    active_ = false;
    return;
  }
  active_ = true;
  lastTotal_ = total;
  lastPath_ = path;
  if (now - startMs_ < kProgressAfterMs || (shown_ && now - drawnMs_ < kProgressEveryMs)) return;
  char text[200];
  Format(text, sizeof text, path, done, total, now - startMs_);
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
