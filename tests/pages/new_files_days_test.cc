// The dates of the page of new files: the complemented dates that form real days, and the store
// of the newest files, which never holds more than max_new_files nor grows after it is set up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "pages/new_files.h"

namespace {

TEST(new_files_days, a_complemented_date_is_a_day_only_when_it_forms_a_real_one) {
  struct day_case {
    const char* stored;
    bool real;
    int year, month, day;
  };
  const day_case cases[] = {
      {"1030916", true, 1997, 3, 15},                                // the host's own example
      {"1001002", true, 2000, 2, 29},                                // 2000 is a leap year
      {"0001002", false, 0, 0, 0},                                   // 2100 is not
      {"0761002", true, 2024, 2, 29},  {"0751002", false, 0, 0, 0},  // 2025-02-29
      {"0741001", false, 0, 0, 0},                                   // 2026-02-30
      {"0740300", false, 0, 0, 0},                                   // 2026-09-31
      {"0740001", true, 2026, 12, 30},                               // M = 00 is December
      {"0741230", false, 0, 0, 0},                                   // M = 12 is month 0
      {"0740031", false, 0, 0, 0},                                   // D = 31 is day 0
      {"0740032", false, 0, 0, 0},                                   // a negative day
      {"0741301", false, 0, 0, 0},                                   // a negative month
      {"07403", false, 0, 0, 0},       {"07402A1", false, 0, 0, 0}, {"074 301", false, 0, 0, 0},
      {"-740301", false, 0, 0, 0},     {"", false, 0, 0, 0},
  };
  for (const day_case& c : cases) {
    int year = 0, month = 0, day = 0;
    EXPECT_EQ(decode_file_date(c.stored, &year, &month, &day), c.real) << c.stored;
    if (c.real) {
      EXPECT_EQ(year, c.year) << c.stored;
      EXPECT_EQ(month, c.month) << c.stored;
      EXPECT_EQ(day, c.day) << c.stored;
    }
  }
  EXPECT_EQ(day_number(1970, 1, 1), 0);
  EXPECT_EQ(day_number(2026, 3, 15) - day_number(2026, 2, 13), 30);
  EXPECT_EQ(day_number(2001, 1, 1) - day_number(2000, 1, 1), 366);
  EXPECT_EQ(day_number(1969, 12, 31), -1);
}

TEST(new_files_days, the_store_of_new_files_never_grows_past_the_thousand_it_is_given) {
  page_settings settings;
  settings.newfiles_days = 36500;
  settings.websub = text_setting{true, "web"};
  page_input input;
  input.settings = &settings;
  page_run run(input);
  dos::local_reading today;
  today.year = 2026;
  today.month = 3;
  today.day = 15;
  begin_new_files(run, today);
  ASSERT_TRUE(new_files_page_wanted(run));
  const new_files_state& new_files = run.new_files;
  const new_file_slot* slots = new_files.slots.data();
  const std::size_t capacity = new_files.slots.capacity();
  ASSERT_GE(capacity, static_cast<std::size_t>(max_new_files));

  // Five thousand files, the first 28 days of each month from 2011 to 2025 in turn, so that most
  // of them push an older one out once the store is full.
  std::vector<std::uint8_t> record(file_record::size, 0);
  const char letters[] = "lib";
  int offered = 0;
  for (int year = 2011; offered < 5000; ++year) {
    for (int month = 1; month <= 12 && offered < 5000; ++month) {
      for (int day = 1; day <= 28 && offered < 5000; ++day, ++offered) {
        const std::string stored = encode_file_date(year, month, day);
        std::memcpy(record.data() + file_record::date.offset, stored.data(), file_date::digits);
        if (admit_new_file(run, record.data())) {
          keep_new_file(run, record.data(), "LIB", entry_links{letters, false, {}},
                        static_cast<std::uint32_t>(offered));
        }
        ASSERT_LE(new_files.slots.size(), static_cast<std::size_t>(max_new_files));
        ASSERT_EQ(new_files.slots.data(), slots) << "the slots moved: they were allocated anew";
        ASSERT_EQ(new_files.slots.capacity(), capacity);
      }
    }
  }
  EXPECT_EQ(new_files.new_count, 5000u);
  EXPECT_EQ(new_files.heap.size(), static_cast<std::size_t>(max_new_files));
  // The newest thousand are kept: the oldest of them, at the heap's front, is the 4001st file
  // offered, 28 days a month: 2022-11-25.
  const std::int64_t oldest = day_number(2022, 11, 25);
  EXPECT_EQ(new_files.slots[static_cast<std::size_t>(new_files.heap.front())].day, oldest);
  for (const new_file_slot& s : new_files.slots) EXPECT_GE(s.day, oldest);
}

}  // namespace
