// The DOS clock: today's date and the time of day in the packed forms DOS Get Date and Get Time
// give, and their texts.
//
// Packed date (16 bits)            Packed time (16 bits)
//   bits 0-4   day of month 1-31     bits 0-4   seconds divided by two (0-29)
//   bits 5-8   month 1-12            bits 5-10  minutes 0-59
//   bits 9-15  year minus 1980       bits 11-15 hours 0-23
//
// The time keeps seconds at a resolution of two, so every time text shows even seconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace dos {

// Years before 1980 and after 2107 cannot be packed; they are held at those limits.
std::uint16_t pack_date(int year, int month, int day);
// Odd seconds drop to the even second before.
std::uint16_t pack_time(int hour, int minute, int second);

// Packed from a broken-down local time.
std::uint16_t pack_date(const std::tm& local);
std::uint16_t pack_time(const std::tm& local);

// The host's clock: the moment now.
std::time_t host_now();
// The clock a run reads: the host's, or a fixed moment a test hands in.
using clock_function = std::function<std::time_t()>;

// The local date and time of a moment, packed, in the host's zone (TZ).
std::uint16_t dos_date_at(std::time_t moment);
std::uint16_t dos_time_at(std::time_t moment);
// The same for the host's clock now.
std::uint16_t dos_date();
std::uint16_t dos_time();

// A local date and time with its distance from UTC, as a web feed writes it.
struct local_reading {
  int year = 1980;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;               // 0-59
  long utc_offset_seconds = 0;  // east of UTC positive
};

// The local date and time of a moment, to the second, in the host's zone (TZ). A moment the host
// cannot turn into a local time reads as the first day DOS can hold, 1980-01-01 00:00:00.
local_reading local_reading_at(std::time_t moment);
// The zone: the distance from UTC of local midnight at the start of the given day (in the host's
// zone, with its daylight-saving rule for that day); 0 when the host cannot tell.
long utc_offset_at_midnight(int year, int month, int day);
using zone_function = long (*)(int year, int month, int day);

// "%02d-%s-%02d": day, month as JAN ... DEC, year modulo 100 (07-MAR-96). A month field outside
// 1-12 shows as "???". The text lives in a buffer of its own that the next call overwrites.
const char* date_text(std::uint16_t packed_date);
// "%02d:%02d:%02d": hours, minutes, seconds (14:02:36), in a buffer of its own likewise.
const char* time_text(std::uint16_t packed_time);

}  // namespace dos
