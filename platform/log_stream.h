// The server's log: formatted text with an explicit flush. Backed by a
// standard file stream in the program and by memory in tests.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "platform/compiler.h"

namespace comdrive {

class LogStream {
 public:
  virtual ~LogStream() = default;
  void Printf(const char* format, ...) COMDRIVE_PRINTF_FORMAT(2, 3);
  virtual void Write(const char* text, std::size_t length) = 0;
  virtual void Flush() = 0;
};

class FileLogStream : public LogStream {
 public:
  explicit FileLogStream(std::FILE* file) : file_(file) {}
  void Write(const char* text, std::size_t length) override;
  void Flush() override;
  std::FILE* File() const { return file_; }
  // The errno of the first write or flush that failed (a full disk, a
  // closed pipe), handed out once; 0 when there is nothing new to tell.
  int TakeFailure();

 private:
  void Check(bool ok);

  std::FILE* file_;
  int failure_ = 0;
  bool told_ = false;
};

}  // namespace comdrive
