/*
 * Fixes the clock and the zone of a run and works out stored dates from the same base day, so that
 * the dates a test expects move with the day the program sees.
 */
#include "tests/support/new_files_run.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "catalog/records.h"
#include "dos/clock.h"
#include "tests/support/in_process.h"

namespace test_support {
namespace {

// Noon of the run day in the run's zone: 10:30 UTC.
std::time_t run_noon(int days_after_run_day) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 3 - 1;
  // timegm carries a day outside the month: 20 days on gives 35 March, read as 4 April, and 15
  // days back gives 0 March, read as 28 February.
  t.tm_mday = 15 + days_after_run_day;
  t.tm_hour = 10;
  t.tm_min = 30;
  return timegm(&t);
}

}  // namespace

program_result run_at(const std::string& directory, int days_after_run_day) {
  const std::time_t moment = run_noon(days_after_run_day);
  return run_in_process(directory, [moment](run_options& options) {
    // Set here, in the child, so that the test process keeps its own zone.
    setenv("TZ", run_zone, 1);
    tzset();
    options.clock = [moment] { return moment; };
  });
}

std::string stored_date(int year, int month, int day) { return encode_file_date(year, month, day); }

std::string run_day(int days_from_run_day) {
  std::time_t moment = run_noon(days_from_run_day);
  std::tm t{};
  gmtime_r(&moment, &t);
  return stored_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

}  // namespace test_support
