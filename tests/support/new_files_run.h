// Runs of the whole program at a fixed date, for the page of new files and its feed: the run day
// is 2026-03-15 and the clock reads 12:00:00 there, in a zone 1 hour 30 minutes east of UTC.
#pragma once

#include <string>

#include "tests/support/program_run.h"

namespace test_support {

// The zone of the runs, as TZ gives it, and its distance from UTC as a feed writes it.
inline const char run_zone[] = "QXT-01:30";
inline const char run_zone_offset[] = "+01:30";

// Runs qx_www in directory (in a child of the test) with the clock at noon of the run day moved
// by days_after_run_day days.
program_result run_at(const std::string& directory, int days_after_run_day);

// The complemented date a file record stores for a day (encode_file_date, catalog/records.h).
std::string stored_date(int year, int month, int day);
// The stored date of the day that lies days_from_run_day days from the run day.
std::string run_day(int days_from_run_day);

}  // namespace test_support
