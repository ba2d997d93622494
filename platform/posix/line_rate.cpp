/*
 * Translates between bits per second and termios speed constants through one table, searched in
 * either direction.
 */
#include "platform/posix/line_rate.h"

#include "platform/posix/system_calls.h"

namespace comdrive {

namespace {

struct Standard {
  std::int32_t rate;
  speed_t speed;
};
constexpr Standard kStandard[] = {{110, B110},     {150, B150},     {300, B300},     {600, B600},
                                  {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                                  {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

}  // namespace

speed_t StandardSpeed(std::int32_t rate) {
  for (const Standard& s : kStandard) {
    if (s.rate == rate) return s.speed;
  }
  // B0 means hang up to termios, so a caller must test for it before setting a speed.
  return B0;
}

std::int32_t LineRate(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  speed_t speed = cfgetospeed(&t);
  for (const Standard& s : kStandard) {
    if (s.speed == speed) return s.rate;
  }
  // A speed outside the table is asked of the system as a plain number.
  return sys::CustomRate(fd);
}

}  // namespace comdrive
