/*
 * Turns moments into local time, packs them into DOS date and time words, and unpacks such words
 * into text. The packers hold each field within its bits, so one bad value cannot spill into its
 * neighbour. Separate calls of dos_date() and dos_time() read the clock twice and may fall on
 * either side of midnight; one moment given to both _at functions avoids that. The text functions
 * write to static buffers, so a text must be used or copied before the next call, and threads must
 * not share them.
 */
#include "dos/clock.h"

#include <algorithm>
#include <cstdio>

namespace dos {
namespace {

constexpr int first_year = 1980;
// Seven bits hold the year, 0 to 127, which ends the range at 2107.
constexpr int last_year = first_year + 127;

const char* const month_names[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::tm local_at(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr) {
    // Without a usable local time the clock reads as the first day DOS can hold.
    local = std::tm{};
    // tm_year counts from 1900, and the month left at zero is January.
    local.tm_year = first_year - 1900;
    local.tm_mday = 1;
  }
  return local;
}

}  // namespace

std::uint16_t pack_date(int year, int month, int day) {
  year = std::clamp(year, first_year, last_year);
  month = std::clamp(month, 0, 15);
  day = std::clamp(day, 0, 31);
  // 1996-03-07 packs as 16 << 9, 3 << 5 and 7, together 8295.
  return static_cast<std::uint16_t>(((year - first_year) << 9) | (month << 5) | day);
}

std::uint16_t pack_time(int hour, int minute, int second) {
  hour = std::clamp(hour, 0, 31);
  minute = std::clamp(minute, 0, 63);
  second = std::clamp(second, 0, 63);
  // Even a second held at 63 halves to 31 and fits five bits. 14:02:37 stores 18 and so reads back
  // as 14:02:36.
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::uint16_t pack_date(const std::tm& local) {
  return pack_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A leap second (60) would pack as 30, which is not a valid field; it is held at 59 (58 shown).
std::uint16_t pack_time(const std::tm& local) {
  return pack_time(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
}

std::time_t host_now() { return std::time(nullptr); }

std::uint16_t dos_date_at(std::time_t moment) { return pack_date(local_at(moment)); }

std::uint16_t dos_time_at(std::time_t moment) { return pack_time(local_at(moment)); }

std::uint16_t dos_date() { return dos_date_at(host_now()); }

std::uint16_t dos_time() { return dos_time_at(host_now()); }

local_reading local_reading_at(std::time_t moment) {
  const std::tm local = local_at(moment);
  local_reading r;
  r.year = local.tm_year + 1900;
  r.month = local.tm_mon + 1;
  r.day = local.tm_mday;
  r.hour = local.tm_hour;
  r.minute = local.tm_min;
  r.second = std::min(local.tm_sec, 59);
  r.utc_offset_seconds = local.tm_gmtoff;
  return r;
}

long utc_offset_at_midnight(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;  // as the zone's rule has it on that day
  // mktime is called for what it writes back as well: it fills in tm_gmtoff for that day.
  const std::time_t moment = std::mktime(&local);
  if (moment == static_cast<std::time_t>(-1)) return 0;
  return local.tm_gmtoff;
}

const char* date_text(std::uint16_t packed_date) {
  static char text[16];
  int day = packed_date & 0x1F;
  int month = (packed_date >> 5) & 0x0F;
  int year = first_year + (packed_date >> 9);
  const char* name = month >= 1 && month <= 12 ? month_names[month - 1] : "???";
  std::snprintf(text, sizeof text, "%02d-%s-%02d", day, name, year % 100);
  return text;
}

const char* time_text(std::uint16_t packed_time) {
  static char text[16];
  int seconds = (packed_time & 0x1F) * 2;
  int minutes = (packed_time >> 5) & 0x3F;
  int hours = packed_time >> 11;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
  return text;
}

}  // namespace dos
