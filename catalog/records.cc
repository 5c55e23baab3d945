/*
 * Takes text and numbers out of raw catalogue records and turns dates to and from their
 * complemented digits. The field readers know no record length, so the caller must hand in a
 * buffer that reaches past the field. Encoding checks ranges only, while decoding also checks the
 * day against its month, so an encoded 31 February does not decode.
 */
#include "catalog/records.h"

#include <cstdio>
#include <cstring>

#include "btrieve/bytes.h"

char* copy_field(const std::uint8_t* record, record_field field, char* out) {
  std::string_view text = field_text(record, field);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

std::int32_t field_i32(const std::uint8_t* record, record_field field) {
  return static_cast<std::int32_t>(btrieve::get_u32(record + field.offset));
}

std::int16_t field_i16(const std::uint8_t* record, record_field field) {
  return static_cast<std::int16_t>(btrieve::get_u16(record + field.offset));
}

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

int digits_value(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string encode_file_date(int year, int month, int day) {
  if (year < file_date::first_year || year > file_date::last_year || month < 1 || month > 12 ||
      day < 1 || day > 31) {
    return {};
  }
  char text[16];
  // The leading zeros keep each group at the fixed place where decoding cuts it: 2099-12-30 gives
  // 1, 0 and 1, stored as "0010001".
  std::snprintf(text, sizeof text, "%03d%02d%02d", file_date::year_complement - year,
                file_date::month_complement - month, file_date::day_complement - day);
  return text;
}

bool decode_file_date(std::string_view stored, int* year, int* month, int* day) {
  if (stored.size() != file_date::digits) return false;
  for (char c : stored) {
    if (c < '0' || c > '9') return false;
  }
  *year = file_date::year_complement - digits_value(stored.substr(0, 3));
  *month = file_date::month_complement - digits_value(stored.substr(3, 2));
  *day = file_date::day_complement - digits_value(stored.substr(5, 2));
  // The month is tested first because days_in_month uses it as a table index. "0000000" passes as
  // 2100-12-31, so a true result does not mean that the file is listed.
  return *month >= 1 && *month <= 12 && *day >= 1 && *day <= days_in_month(*year, *month);
}
