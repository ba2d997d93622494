#include "wire/fat_time.h"

#include <ctime>
#include <time.h>

namespace comdrive {

void ToFatStamp(std::int64_t unixSeconds, std::uint16_t& fatDate, std::uint16_t& fatTime) {
  // The reentrant call takes the time zone as last read; plain localtime
  // would look at the zone file again for every entry of a listing.
  std::tm parts{};
#if defined(_WIN32)
  // A 32-bit Windows program's time_t ends in 2038: the 64-bit call holds
  // every year of the format there too.
  __time64_t t = unixSeconds;
  const std::tm* local = _localtime64_s(&parts, &t) == 0 ? &parts : nullptr;
#else
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  const std::tm* local = localtime_r(&t, &parts);
#endif
  int year = local != nullptr ? local->tm_year + 1900 : 1980;
  if (local == nullptr || year < 1980) {
    fatDate = (0 << 9) | (1 << 5) | 1;
    fatTime = 0;
    return;
  }
  if (year > 2107) {
    fatDate = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    fatTime = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  fatDate = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local->tm_mon + 1) << 5) | local->tm_mday);
  fatTime = static_cast<std::uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
}

bool FromFatStamp(std::uint16_t fatDate, std::uint16_t fatTime, std::int64_t& unixSeconds) {
  std::tm t{};
  t.tm_year = 80 + (fatDate >> 9);
  t.tm_mon = ((fatDate >> 5) & 0x0F) - 1;
  t.tm_mday = fatDate & 0x1F;
  t.tm_hour = fatTime >> 11;
  t.tm_min = (fatTime >> 5) & 0x3F;
  t.tm_sec = (fatTime & 0x1F) * 2;
  t.tm_isdst = -1;
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 58) {
    return false;
  }
  std::tm check = t;
#if defined(_WIN32)
  __time64_t when = _mktime64(&check);
#else
  std::time_t when = std::mktime(&check);
#endif
  // mktime folds 31 April into 1 May; such a stamp is no date.
  if (when == -1 || check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon) return false;
  unixSeconds = static_cast<std::int64_t>(when);
  return true;
}

}  // namespace comdrive
