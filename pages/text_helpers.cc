#include "pages/text_helpers.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalog/records.h"
#include "fatal/catastro.h"

namespace {

struct text_rings {
  char format_ring[4][spr_buffer_size] = {};
  int format_index = 0;
  char date_ring[4][date_buffer_size] = {};
  int date_index = 0;
};

text_rings rings;

// The year shown is the stored year's within its century, counted the host's way from 1900: the
// last two digits of 200 - Y, which is negative (and shown so) for a Y above 200.
constexpr int shown_year_complement = file_date::year_complement - 1900;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The standard decimal conversion of a group of characters taken as a text of its own.
int group_value(const char* text, std::size_t start, std::size_t count) {
  char group[4] = {};
  std::memcpy(group, text + start, count);
  return static_cast<int>(std::strtol(group, nullptr, 10));
}

}  // namespace

const char* spr(const char* format, ...) {
  rings.format_index = (rings.format_index + 1) % 4;
  char* buffer = rings.format_ring[rings.format_index];

  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(buffer, spr_buffer_size, format, arguments);
  va_end(arguments);
  if (length >= static_cast<int>(spr_buffer_size)) {
    std::vector<char> whole(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(whole.data(), whole.size(), format, copy);
    va_end(copy);
    catastro("SPR OVERSIZE: \"%s\"", whole.data());
  }
  va_end(copy);
  if (length < 0) buffer[0] = '\0';
  return buffer;
}

const char* decode_date(const char* text) { return decode_date(std::string_view(text)); }

const char* decode_date(std::string_view stored) {
  rings.date_index = (rings.date_index + 1) % 4;
  return decode_date_into(rings.date_ring[rings.date_index], stored);
}

const char* decode_date_into(char* buffer, std::string_view stored) {
  std::memset(buffer, 0, date_buffer_size);
  if (stored.size() != file_date::digits) return buffer;
  const char* text = stored.data();
  // Seven digits that make a date of two-digit fields, which is what hosts write, are turned
  // into text directly; everything else takes the general way below.
  if (std::all_of(text, text + 7, [](char c) { return c >= '0' && c <= '9'; })) {
    auto digits = [&](int from, int count) {
      int value = 0;
      for (int i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
      return value;
    };
    const int fields[3] = {file_date::month_complement - digits(3, 2),
                           file_date::day_complement - digits(5, 2),
                           (shown_year_complement - digits(0, 3)) % 100};
    if (std::all_of(fields, fields + 3, [](int v) { return v >= 0 && v <= 99; })) {
      for (int f = 0; f < 3; ++f) {
        buffer[3 * f] = static_cast<char>('0' + fields[f] / 10);
        buffer[3 * f + 1] = static_cast<char>('0' + fields[f] % 10);
        if (f < 2) buffer[3 * f + 2] = '/';
      }
      return buffer;
    }
  }
  int year = group_value(text, 0, 3);
  int month = group_value(text, 3, 2);
  int day = group_value(text, 5, 2);
  // Three fields of at most eleven characters each (a sign and ten digits) fit the scratch text;
  // the result keeps its first eight characters.
  char whole[40];
  std::snprintf(whole, sizeof whole, "%02d/%02d/%02d", file_date::month_complement - month,
                file_date::day_complement - day, (shown_year_complement - year) % 100);
  std::memcpy(buffer, whole, date_buffer_size - 1);
  buffer[date_buffer_size - 1] = '\0';
  return buffer;
}

char* lower_in_place(char* text) {
  for (char* p = text; *p; ++p) *p = lower(*p);
  return text;
}

bool equal_ignoring_case(const char* a, const char* b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return b[i] == '\0';
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void reset_text_helpers() { rings = text_rings{}; }
