#include "platform/log_stream.h"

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

void FileLogStream::Write(const char* text, std::size_t length) { std::fwrite(text, 1, length, file_); }

void FileLogStream::Flush() { std::fflush(file_); }

}  // namespace comdrive
