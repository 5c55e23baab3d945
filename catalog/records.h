// The two catalogue records, read in place from their buffers.
//
// file_record, a record of galfilf.dat (1007 bytes):
//   offset  width  field
//        0      9  library      text, the name of the library the file belongs to
//        9     13  name         text, the file's name in 8.3 form
//       22      8  date         text, seven digits of the complemented date (below), or empty
//       30     16  downloads    text of decimal digits with leading zeros
//       46      4  size         signed 32-bit byte count, little-endian
//      105    902  description  lines, each ended by a CR (text after the last CR is not shown)
//
// library_record, a record of galfill.dat (1018 bytes):
//        0      9  library          text, the library's name (key 0 of galfill.dat)
//       17     41  title            text
//       58      2  uncounted_files  signed 16-bit, subtracted from file_total for the shown count
//       60     48  view_key         text, the key a visitor needs to see the library at all
//      108    196  download_key     text, the key a visitor needs for the files to be linked
//      304      4  file_total       signed 32-bit
//      618  5x80  notes            five text lines
//
// The complemented date: seven digits in three groups, each a part of the date taken from a
// constant, Y = 2100 - year (three digits), M = 12 - month, D = 31 - day; 1997-03-15 is stored as
// 1030916, 2005-01-31 as 0951100. An empty field, or "0000000", marks a file that is not listed.
//
// Every other byte is carried unread. A text field ends at its NUL; one that holds no NUL within
// its width is taken up to its width and no further, so nothing is ever read past a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct record_field {
  std::size_t offset;
  std::size_t width;
};

namespace file_record {
constexpr std::size_t size = 1007;
constexpr record_field library = {0, 9};
constexpr record_field name = {9, 13};
constexpr record_field date = {22, 8};
constexpr record_field downloads = {30, 16};
constexpr record_field size_field = {46, 4};
constexpr record_field description = {105, 902};
// What the pages read of a record: the fields before the description, up to the end of the size
// (the bytes from there to the description are carried unread), and the description up to its
// NUL.
constexpr std::size_t head_end = size_field.offset + size_field.width;
static_assert(head_end <= description.offset);
}  // namespace file_record

namespace library_record {
constexpr std::size_t size = 1018;
constexpr record_field library = {0, 9};
constexpr record_field title = {17, 41};
constexpr record_field uncounted_files = {58, 2};
constexpr record_field view_key = {60, 48};
constexpr record_field download_key = {108, 196};
constexpr record_field file_total = {304, 4};
constexpr record_field notes = {618, 80};  // the first of five lines
constexpr int note_lines = 5;
}  // namespace library_record

// The text of a field: up to its NUL, or its whole width when it has none. Inline: every entry of
// a page reads several fields.
inline std::string_view field_text(const std::uint8_t* record, record_field field) {
  const char* start = reinterpret_cast<const char*>(record + field.offset);
  const void* nul = std::memchr(start, '\0', field.width);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : field.width;
  return std::string_view(start, length);
}

// Copies a field's text into out (at least width + 1 bytes), NUL-terminated; returns out.
char* copy_field(const std::uint8_t* record, record_field field, char* out);

std::int32_t field_i32(const std::uint8_t* record, record_field field);
std::int16_t field_i16(const std::uint8_t* record, record_field field);

// The complemented date of file_record::date (above).
namespace file_date {
constexpr std::size_t digits = 7;
constexpr int year_complement = 2100;  // Y = 2100 - year
constexpr int month_complement = 12;   // M = 12 - month
constexpr int day_complement = 31;     // D = 31 - day
// The years three digits of Y can hold.
constexpr int first_year = year_complement - 999;
constexpr int last_year = year_complement;
}  // namespace file_date

// The stored form of a day of the years file_date::first_year to file_date::last_year, month 1
// to 12, day 1 to 31; empty text for anything outside those (a day 31 of a shorter month is not
// looked at).
std::string encode_file_date(int year, int month, int day);
// The day a stored date names: false when the text is not seven digits or the numbers do not form
// a real day of the proleptic Gregorian calendar (the outputs are then undefined).
bool decode_file_date(std::string_view stored, int* year, int* month, int* day);
