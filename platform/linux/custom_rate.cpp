// Any bit rate through the kernel's termios2 interface. Kept apart from
// the other calls because the kernel's termios definitions clash with the C
// library's.
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

#include "platform/posix/system_calls.h"

namespace comdrive::sys {

bool AnyRate() { return true; }

int SetCustomRate(int fd, std::int32_t rate) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
  // Both the output and the input rate fields must say "other rate".
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(rate);
  tio.c_ospeed = static_cast<speed_t>(rate);
  if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
  return 0;
}

std::int32_t CustomRate(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return -1;
  return static_cast<std::int32_t>(tio.c_ospeed);
}

}  // namespace comdrive::sys
