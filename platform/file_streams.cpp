// The data of open files, through the C library's streams: the same calls
// on every system, their outcomes with the library's own error numbers.
#include <cerrno>

#include "platform/file_primitives.h"
#include "platform/stream_offsets.h"

namespace comdrive {

namespace {

// A stream call that failed, with the library's number for why (EIO when
// it gave none).
FsResult StreamFailed(int err) { return FsResult{FsFailure::Other, err != 0 ? err : EIO, true}; }

}  // namespace

FsResult FilePrimitives::ReadData(std::FILE* f, std::uint8_t* out, std::size_t n, std::size_t& got) {
  errno = 0;
  got = std::fread(out, 1, n, f);
  if (got < n && std::ferror(f) != 0) {
    int err = errno;
    std::clearerr(f);
    return StreamFailed(err);
  }
  std::clearerr(f);
  return FsResult{};
}

FsResult FilePrimitives::WriteData(std::FILE* f, const std::uint8_t* data, std::size_t n, std::size_t& written) {
  errno = 0;
  written = std::fwrite(data, 1, n, f);
  if (written < n) return StreamFailed(errno);
  if (std::fflush(f) != 0) {
    // Bytes the stream took but could not pass on are not in the file.
    written = 0;
    return StreamFailed(errno);
  }
  return FsResult{};
}

FsResult FilePrimitives::SeekTo(std::FILE* f, std::int64_t position) {
  errno = 0;
  if (position < 0) return StreamFailed(EINVAL);
  if (SeekStream(f, position) != 0) return StreamFailed(errno);
  return FsResult{};
}

FsResult FilePrimitives::Position(std::FILE* f, std::int64_t& position) {
  errno = 0;
  std::int64_t here = TellStream(f);
  if (here < 0) return StreamFailed(errno);
  position = here;
  return FsResult{};
}

FsResult FilePrimitives::Length(std::FILE* f, std::int64_t& length) {
  std::int64_t here = 0;
  FsResult r = Position(f, here);
  if (!r.Ok()) return r;
  errno = 0;
  if (SeekStream(f, 0, true) != 0) return StreamFailed(errno);
  std::int64_t end = TellStream(f);
  int err = errno;
  // Back to a position the stream just gave: a regular file (the only kind
  // opened here) always goes there.
  SeekStream(f, here);
  if (end < 0) return StreamFailed(err);
  length = end;
  return FsResult{};
}

int FilePrimitives::NextByte(std::FILE* f) {
  int c = std::getc(f);
  if (c == EOF) {
    std::clearerr(f);
    return -1;
  }
  return c;
}

FsResult FilePrimitives::FlushData(std::FILE* f) {
  errno = 0;
  return std::fflush(f) == 0 ? FsResult{} : StreamFailed(errno);
}

FsResult FilePrimitives::CloseData(std::FILE* f) {
  errno = 0;
  return std::fclose(f) == 0 ? FsResult{} : StreamFailed(errno);
}

}  // namespace comdrive
