// FAT directory dates and times: a date word (years since 1980, month, day)
// and a time word (hours, minutes, seconds / 2), both in local time.
#pragma once

#include <cstdint>

namespace comdrive {

// The FAT date and time of a moment (seconds since 1970, UTC), in the time
// zone as last read (a listing reads it again first); moments before 1980
// or after 2107 are clamped to the ends of the format.
void ToFatStamp(std::int64_t unixSeconds, std::uint16_t& fatDate, std::uint16_t& fatTime);

// The moment a FAT date and time stand for; false for a date or time that
// does not exist (month 0, 31 April, hour 24...).
bool FromFatStamp(std::uint16_t fatDate, std::uint16_t fatTime, std::int64_t& unixSeconds);

}  // namespace comdrive
