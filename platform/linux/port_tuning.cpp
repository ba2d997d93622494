/*
 * Reads and sets a serial port's low-latency flag through the driver's serial_struct, and the
 * adapter's latency timer through a sysfs file. Both timer methods find that file with TimerPath,
 * from the device number behind the descriptor.
 */
#include "platform/posix/port_tuning.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace comdrive {

int KernelPortTuning::LowLatency(int fd) {
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0) return -1;
  return (s.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0;
}

int KernelPortTuning::SetLowLatency(int fd, bool on) {
  // Filled from the driver first, so that the other settings go back unchanged with the flag.
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0) return errno;
  if (on) {
    s.flags |= ASYNC_LOW_LATENCY;
  } else {
    s.flags &= ~ASYNC_LOW_LATENCY;
  }
  if (ioctl(fd, TIOCSSERIAL, &s) != 0) return errno;
  // Read back: a driver may take the request and keep nothing of it.
  return LowLatency(fd) == (on ? 1 : 0) ? 0 : EINVAL;
}

std::string KernelPortTuning::TimerPath(int fd) const {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  // Device number 188:0 gives /sys/dev/char/188:0/device/latency_timer below sysRoot_.
  return sysRoot_ + "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) +
         "/device/latency_timer";
}

int KernelPortTuning::LatencyTimer(int fd) {
  std::string path = TimerPath(fd);
  if (path.empty()) return -1;
  int timer = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (timer < 0) return -1;
  char text[16] = {};
  // One byte less than the buffer keeps a terminating zero for atoi.
  ssize_t n = read(timer, text, sizeof text - 1);
  close(timer);
  return n > 0 ? std::atoi(text) : -1;
}

int KernelPortTuning::SetLatencyTimer(int fd, int ms) {
  std::string path = TimerPath(fd);
  int timer = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (timer < 0) return path.empty() ? ENOENT : errno;
  char text[16];
  int len = std::snprintf(text, sizeof text, "%d\n", ms);
  // errno is saved before close, which may overwrite it.
  int err = write(timer, text, static_cast<std::size_t>(len)) == len ? 0 : errno;
  close(timer);
  return err;
}

}  // namespace comdrive
