/*
 * Checks the packed 16-bit date and time, the texts made from them, and the reading of a moment in
 * the local zone. Packed values are compared with hand-built bit fields, then passed through
 * date_text and time_text; the clock tests compare with the C library or with a moment whose local
 * time is known. Each text function returns a buffer that its own next call overwrites, so a text
 * needed later is copied into a std::string. One test changes TZ for the whole process and must
 * put it back before it ends.
 */
#include "dos/clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace dos {
namespace {

TEST(dos_clock, packs_the_date_as_day_month_and_years_since_1980) {
  // 7 March 1996: year field 16, month 3, day 7.
  EXPECT_EQ(pack_date(1996, 3, 7), (16 << 9) | (3 << 5) | 7);
  // The year field is 0, the month adds 1 << 5 = 32 and the day 1, which makes 33, or 0x21.
  EXPECT_EQ(pack_date(1980, 1, 1), 0x0021);
  // The seven bits of the year field are full at 127, so 2107 is the last year that can be packed.
  EXPECT_EQ(pack_date(2107, 12, 31), 0xFF9F);
}

TEST(dos_clock, years_outside_the_packed_range_are_held_at_its_ends) {
  // Shifting out the nine bits of month and day leaves the year field. Unclamped, 1979 would give
  // -1, and 2108 would give 128, which needs an eighth bit.
  EXPECT_EQ(pack_date(1979, 6, 15) >> 9, 0);
  EXPECT_EQ(pack_date(2108, 6, 15) >> 9, 127);
}

// Five bits are left for the seconds, too few for 59, so they count pairs: 59 becomes 29 and the
// odd second is lost.
TEST(dos_clock, packs_the_time_with_seconds_halved) {
  EXPECT_EQ(pack_time(14, 2, 36), (14 << 11) | (2 << 5) | 18);
  EXPECT_EQ(pack_time(23, 59, 59), (23 << 11) | (59 << 5) | 29);
}

TEST(dos_clock, date_text_has_two_digit_day_month_in_capitals_and_two_digit_year) {
  struct date_case {
    int year, month, day;
    const char* text;
  };
  const date_case cases[] = {
      {1996, 3, 7, "07-MAR-96"},   {1980, 1, 1, "01-JAN-80"},   {1999, 2, 28, "28-FEB-99"},
      {2000, 4, 30, "30-APR-00"},  {2005, 5, 9, "09-MAY-05"},   {2026, 6, 10, "10-JUN-26"},
      {2031, 7, 31, "31-JUL-31"},  {2044, 8, 15, "15-AUG-44"},  {2058, 9, 2, "02-SEP-58"},
      {2070, 10, 11, "11-OCT-70"}, {2099, 11, 20, "20-NOV-99"}, {2107, 12, 31, "31-DEC-07"},
  };
  for (const date_case& c : cases) {
    EXPECT_STREQ(date_text(pack_date(c.year, c.month, c.day)), c.text) << c.text;
  }
}

TEST(dos_clock, a_month_field_outside_1_to_12_does_not_index_past_the_names) {
  // The month field has four bits, so 0 and 13 to 15 can occur without a name. The expected text
  // is split because two question marks followed by a hyphen form a trigraph, which a compiler may
  // replace.
  EXPECT_STREQ(date_text((16 << 9) | (0 << 5) | 7),
               "07-???"
               "-96");
  EXPECT_STREQ(date_text((16 << 9) | (13 << 5) | 7),
               "07-???"
               "-96");
  EXPECT_STREQ(date_text((16 << 9) | (15 << 5) | 0),
               "00-???"
               "-96");
}

TEST(dos_clock, time_text_shows_even_seconds) {
  struct time_case {
    int hour, minute, second;
    const char* text;
  };
  const time_case cases[] = {
      {14, 2, 36, "14:02:36"}, {14, 2, 37, "14:02:36"},  {0, 0, 0, "00:00:00"},
      {0, 0, 1, "00:00:00"},   {23, 59, 59, "23:59:58"}, {9, 5, 11, "09:05:10"},
  };
  for (const time_case& c : cases) {
    // An odd second does not survive the packing: 37 is stored as 18 and shown as 36.
    EXPECT_STREQ(time_text(pack_time(c.hour, c.minute, c.second)), c.text) << c.text;
  }
}

TEST(dos_clock, date_and_time_texts_have_buffers_of_their_own) {
  const char* date = date_text(pack_date(1996, 3, 7));
  const char* time = time_text(pack_time(14, 2, 36));
  EXPECT_STREQ(date, "07-MAR-96");
  EXPECT_STREQ(time, "14:02:36");
  // The next call of the same text reuses its buffer.
  const char* later = date_text(pack_date(1997, 4, 8));
  // Compares the pointers, not the texts: the buffer is the same one, so the earlier pointer now
  // shows the later date.
  EXPECT_EQ(later, date);
  EXPECT_STREQ(date, "08-APR-97");
  EXPECT_STREQ(time, "14:02:36");
}

// Today's date as "DD-MON-YY" from the C library, independently of the packing.
std::string library_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char text[16];
  // tm_year counts from 1900, so 2026 is 126 and its remainder gives 26; tm_mon runs from 0 and
  // indexes the names directly.
  std::snprintf(text, sizeof text, "%02d-%s-%02d", local.tm_mday, names[local.tm_mon],
                local.tm_year % 100);
  return text;
}

TEST(dos_clock, reads_the_local_date_and_time) {
  // The clock is read on both sides of the calls because midnight may pass between them; the date
  // of either reading is accepted.
  std::time_t before = std::time(nullptr);
  std::string date = date_text(dos_date());
  std::uint16_t packed_time = dos_time();
  std::time_t after = std::time(nullptr);
  EXPECT_TRUE(date == library_date(before) || date == library_date(after)) << date;

  std::tm local{};
  localtime_r(&before, &local);
  int seconds_now = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  int packed_seconds =
      (packed_time >> 11) * 3600 + ((packed_time >> 5) & 0x3F) * 60 + (packed_time & 0x1F) * 2;
  // Even seconds: at most one second behind the clock, allowing for a slow step between reads.
  int behind = seconds_now - packed_seconds;
  if (behind < -1000) behind += 86400;  // midnight passed between the two reads
  // When both reads fall in second 37, the packed time says 36 and behind is 1. Packed three
  // seconds later it says 40 and behind is -3, which the time elapsed between the reads allows.
  EXPECT_GE(behind, -static_cast<int>(after - before) - 1);
  EXPECT_LE(behind, 1);
  EXPECT_EQ(std::atoi(time_text(packed_time) + 6) % 2, 0);
}

}  // namespace
}  // namespace dos

namespace dos {
namespace {

// A moment handed in is read in every form, in the zone TZ names; the host's clock reads now.
TEST(dos_clock, a_moment_is_read_in_every_form_and_the_hosts_clock_reads_now) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate what getenv returned; afterwards the pointer
  // serves just to tell whether TZ was set.
  const std::string saved_zone = saved ? saved : "";
  setenv("TZ", "QXT-05:45", 1);  // 5 hours 45 minutes east of UTC, no daylight-saving time
  // localtime_r is not required to look at TZ again by itself, so each change of the variable is
  // followed by tzset.
  tzset();
  // 2026-03-14 20:14:27 UTC: 2026-03-15 01:59:27 in the zone.
  const std::time_t moment = 1773519267;
  const local_reading r = local_reading_at(moment);
  // These checks are EXPECT and not ASSERT: a failed ASSERT would return at once and leave the
  // changed zone to the tests that follow.
  EXPECT_EQ(r.year, 2026);
  EXPECT_EQ(r.month, 3);
  EXPECT_EQ(r.day, 15);
  EXPECT_EQ(r.hour, 1);
  EXPECT_EQ(r.minute, 59);
  EXPECT_EQ(r.second, 27);
  EXPECT_EQ(r.utc_offset_seconds, 5 * 3600 + 45 * 60);
  EXPECT_STREQ(date_text(dos_date_at(moment)), "15-MAR-26");
  EXPECT_STREQ(time_text(dos_time_at(moment)), "01:59:26");
  EXPECT_EQ(utc_offset_at_midnight(1997, 3, 15), 5 * 3600 + 45 * 60);
  // The host's clock.
  const std::time_t before = std::time(nullptr);
  const std::string date = date_text(dos_date());
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(date == library_date(before) || date == library_date(after)) << date;
  if (saved) {
    setenv("TZ", saved_zone.c_str(), 1);
  } else {
    // A variable that was not set is removed, since an empty TZ would be a setting too.
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace dos
