/*
 * Builds records from literal bytes and reads them back through the field functions, pinning where
 * each field lies, where its text ends and how its integers are signed.
 */
#include "catalog/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "btrieve/bytes.h"

namespace {

TEST(records, a_text_field_ends_at_its_nul_or_at_its_width) {
  std::vector<std::uint8_t> r(file_record::size, 0);
  std::memcpy(r.data(), "GAMES\0xyz", 9);
  std::memcpy(r.data() + 9, "ABCDEFGHIJKLM", 13);  // no NUL within the name's 13 bytes
  // The library takes bytes 0 to 8 and the name bytes 9 to 21, so this is the first byte that a
  // read past the name would pick up.
  r[22] = 'Z';
  EXPECT_EQ(field_text(r.data(), file_record::library), "GAMES");
  EXPECT_EQ(field_text(r.data(), file_record::name), "ABCDEFGHIJKLM") << "not one byte further";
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
  // As signed values, 0xFFFFFFFE is -2 in 32 bits and 0x8000 is -32768 in 16.
  btrieve::put_u32(l.data() + 304, 0xFFFFFFFE);
  btrieve::put_u16(l.data() + 58, 0x8000);
  EXPECT_EQ(field_i32(l.data(), library_record::file_total), -2);
  EXPECT_EQ(field_i16(l.data(), library_record::uncounted_files), -32768);
  btrieve::put_u32(l.data() + 304, 125);
  EXPECT_EQ(field_i32(l.data(), library_record::file_total), 125);
}

}  // namespace
