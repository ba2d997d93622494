/*
 * Formats log lines into a fixed buffer and passes them to Write, cutting a longer line to 2047
 * characters. The file stream remembers its first failed write or flush until TakeFailure hands it
 * out.
 */
#include "platform/log_stream.h"

#include <cerrno>

namespace comdrive {

void LogStream::Printf(const char* format, ...) {
  // Log lines hold at most a few paths of 511 characters.
  char line[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  Write(line, length);
}

void FileLogStream::Check(bool ok) {
  if (!ok && failure_ == 0) failure_ = errno != 0 ? errno : EIO;
}

void FileLogStream::Write(const char* text, std::size_t length) {
  errno = 0;
  Check(std::fwrite(text, 1, length, file_) == length);
}

void FileLogStream::Flush() {
  errno = 0;
  Check(std::fflush(file_) == 0);
}

int FileLogStream::TakeFailure() {
  if (failure_ == 0 || told_) return 0;
  // Neither field is reset, so a stream reports one failure in its lifetime.
  told_ = true;
  return failure_;
}

}  // namespace comdrive
