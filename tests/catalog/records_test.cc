/*
 * Checks how fields are read out of raw record bytes and how file dates are turned into their
 * stored form and back. Records are built as plain byte vectors, with values placed at literal
 * offsets and then read through the field descriptions, so a field that moves makes a test fail.
 * Text has to stop at its field's width even when no NUL is there.
 */
#include "catalog/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "btrieve/bytes.h"

namespace {

TEST(records, a_text_field_ends_at_its_nul_or_at_its_width) {
  std::vector<std::uint8_t> r(file_record::size, 0);
  std::memcpy(r.data(), "GAMES\0xyz", 9);
  std::memcpy(r.data() + 9, "ABCDEFGHIJKLM", 13);  // no NUL within the name's 13 bytes
  r[22] = 'Z';
  EXPECT_EQ(field_text(r.data(), file_record::library), "GAMES");
  EXPECT_EQ(field_text(r.data(), file_record::name), "ABCDEFGHIJKLM") << "not one byte further";
  // Thirteen characters and the NUL that copy_field adds fill this array exactly.
  char out[14];
  EXPECT_STREQ(copy_field(r.data(), file_record::name, out), "ABCDEFGHIJKLM");
  std::memcpy(r.data(), "NINEBYTES", 9);
  EXPECT_EQ(field_text(r.data(), file_record::library), "NINEBYTES");
}

TEST(records, a_description_without_nul_stops_at_the_end_of_the_record) {
  std::vector<std::uint8_t> r(file_record::size, 'd');
  EXPECT_EQ(field_text(r.data(), file_record::description).size(), 902u);
}

TEST(records, integers_are_little_endian_and_signed) {
  std::vector<std::uint8_t> l(library_record::size, 0);
  btrieve::put_u32(l.data() + 304, 0xFFFFFFFE);
  btrieve::put_u16(l.data() + 58, 0x8000);
  EXPECT_EQ(field_i32(l.data(), library_record::file_total), -2);
  EXPECT_EQ(field_i16(l.data(), library_record::uncounted_files), -32768);
  btrieve::put_u32(l.data() + 304, 125);
  EXPECT_EQ(field_i32(l.data(), library_record::file_total), 125);
}

TEST(records, a_file_date_is_stored_complemented_and_read_back_as_the_same_day) {
  struct date_case {
    int year, month, day;
    const char* stored;
  };
  // The parts are stored as 2100 - year, 12 - month and 31 - day, in three, two and two digits.
  // For 1997-03-15 that is 103, 09 and 16. Later days thus give smaller strings.
  const date_case cases[] = {
      {1997, 3, 15, "1030916"},  // the host's own example
      {2005, 1, 31, "0951100"},  // a year after 2000 keeps its century
      {1999, 12, 31, "1010000"}, {2000, 2, 29, "1001002"}, {1901, 1, 1, "1991130"},
      {2099, 12, 1, "0010030"},  {2100, 1, 1, "0001130"},  {1101, 6, 30, "9990601"},
  };
  for (const date_case& c : cases) {
    EXPECT_EQ(encode_file_date(c.year, c.month, c.day), c.stored) << c.year;
    int year = 0, month = 0, day = 0;
    ASSERT_TRUE(decode_file_date(c.stored, &year, &month, &day)) << c.stored;
    EXPECT_EQ(year, c.year) << c.stored;
    EXPECT_EQ(month, c.month) << c.stored;
    EXPECT_EQ(day, c.day) << c.stored;
  }
  // Outside what the field holds, there is no stored form.
  for (const auto& [year, month, day] :
       {std::array{1100, 1, 1}, std::array{2101, 1, 1}, std::array{2000, 0, 1},
        std::array{2000, 13, 1}, std::array{2000, 1, 0}, std::array{2000, 1, 32}}) {
    // Year 1100 would need 1000, a fourth digit, and 2101 would give -1; both are refused with an
    // empty string, as are months outside 1 to 12 and days outside 1 to 31.
    EXPECT_EQ(encode_file_date(year, month, day), "") << year << "-" << month << "-" << day;
  }
}

}  // namespace
