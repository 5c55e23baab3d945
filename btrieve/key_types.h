// The key types, one row each (key_types below): what every part that deals with a segment's
// type knows of it. The reader (check_segment, for the Btrieve file and the SQLite form alike), the
// writer (segment_type_valid), the key order (key_order.cc), btrutil stat and the description
// files' parser all look a type up here; a new type is a new row, and a sort form where it orders
// unlike every type before it.
//
// Type 12 and those above 15 are none the engine orders. The reader takes the lengths of the files
// real engines wrote, which need not be those the writer makes (an integer of 3 bytes is read, not
// made). A key is at most max_key_length bytes in all, whatever its segments allow. Type 13, which
// the engine orders as unsigned binary, has no name of its own in description files: 13 and 14
// both show as "unsigned binary".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "btrieve/definition.h"

namespace btrieve {

// How a type's values become their sortable form (key_order.h describes each).
enum class sort_form : std::uint8_t {
  characters,       // the bytes, through the ACS or the case folding
  terminated,       // characters up to the first NUL, zero-padded
  counted,          // a length byte, then that many characters; padded, the length last
  signed_integer,   // little-endian two's complement
  ieee_float,       // IEEE 754, little-endian
  date,             // day, month, year (u16)
  reversed,         // unsigned little-endian: the bytes reversed
  packed_decimal,   // packed digits, the last nibble the sign
  numeric_digits,   // ASCII digits, the sign overpunched in the last byte
  microsoft_float,  // Microsoft binary float
};

// Lengths of a segment: every length from `shortest`, or, when `only` names any, those alone.
struct length_set {
  std::uint16_t shortest = 1;
  std::array<std::uint8_t, 4> only{};  // the lengths allowed, 0 for none

  constexpr bool contains(std::uint16_t length) const {
    if (only[0] == 0) return length >= shortest;
    for (std::uint8_t l : only) {
      if (l != 0 && l == length) return true;
    }
    return false;
  }
  // "1, 2, 4 or 8", or "at least 2".
  std::string text() const;
};

// Every length from n; only these lengths.
constexpr length_set from(std::uint16_t n) { return {n, {}}; }
constexpr length_set only(std::uint8_t a, std::uint8_t b = 0, std::uint8_t c = 0,
                          std::uint8_t d = 0) {
  return {1, {a, b, c, d}};
}
constexpr length_set any_length = from(1);

struct key_type_info {
  std::uint8_t type;
  std::string_view name;     // as btrutil shows it and description files write it
  bool named;                // a description file's name stands for this type
  length_set written;        // the lengths the writer makes
  length_set read;           // the lengths the reader accepts
  std::uint8_t width_times;  // the sortable width: width_times * length + width_plus
  std::uint8_t width_plus;
  bool string;  // compared through the ACS or the case folding
  sort_form order;

  std::size_t sortable_width(std::uint16_t length) const {
    return std::size_t{width_times} * length + width_plus;
  }
};

// clang-format off
inline constexpr key_type_info key_types[] = {
//  type                  name               named  writer makes      reader accepts    width  string  order
    {type_string,          "string",          true,  any_length,       any_length,       1, 0, true,   sort_form::characters},
    {type_integer,         "integer",         true,  only(1, 2, 4, 8), any_length,       1, 0, false,  sort_form::signed_integer},
    {type_float,           "float",           true,  only(4, 8),       only(4, 8),       1, 0, false,  sort_form::ieee_float},
    {type_date,            "date",            true,  only(4),          only(4),          1, 0, false,  sort_form::date},
    {type_time,            "time",            true,  only(4),          only(4),          1, 0, false,  sort_form::reversed},
    {type_decimal,         "decimal",         true,  any_length,       any_length,       2, 0, false,  sort_form::packed_decimal},
    {type_money,           "money",           true,  any_length,       any_length,       2, 0, false,  sort_form::packed_decimal},
    {type_logical,         "logical",         true,  only(1, 2),       any_length,       1, 0, false,  sort_form::reversed},
    {type_numeric,         "numeric",         true,  any_length,       any_length,       1, 1, false,  sort_form::numeric_digits},
    {type_bfloat,          "bfloat",          true,  only(4, 8),       only(4, 8),       1, 1, false,  sort_form::microsoft_float},
    {type_lstring,         "lstring",         true,  from(2),          from(2),          1, 0, true,   sort_form::counted},
    {type_zstring,         "zstring",         true,  any_length,       any_length,       1, 0, true,   sort_form::terminated},
    {type_unsigned13,      "unsigned binary", false, any_length,       any_length,       1, 0, false,  sort_form::reversed},
    {type_unsigned_binary, "unsigned binary", true,  any_length,       any_length,       1, 0, false,  sort_form::reversed},
    {type_autoincrement,   "autoincrement",   true,  only(2, 4, 8),    any_length,       1, 0, false,  sort_form::signed_integer},
};
// clang-format on

// Where each type's row is in key_types, -1 for none: a look-up per segment of every record.
inline constexpr auto key_type_rows = [] {
  std::array<std::int8_t, 256> rows{};
  rows.fill(-1);
  for (std::size_t i = 0; i < std::size(key_types); ++i) {
    rows[key_types[i].type] = static_cast<std::int8_t>(i);
  }
  return rows;
}();

// The row of a type; nullptr for a type the engine does not order.
constexpr const key_type_info* find_key_type(std::uint8_t type) {
  const int row = key_type_rows[type];
  return row < 0 ? nullptr : &key_types[row];
}

// The type a description file's name (in lower case) stands for; nullptr when none.
constexpr const key_type_info* find_key_type(std::string_view name) {
  for (const key_type_info& t : key_types) {
    if (t.named && t.name == name) return &t;
  }
  return nullptr;
}

// The type in effect of a segment: its extended type with flag_extended, otherwise string or
// unsigned binary (old_style_type).
constexpr std::uint8_t effective_type(const segment_definition& segment) {
  return (segment.flags & flag_extended) ? segment.type : old_style_type(segment.flags);
}

}  // namespace btrieve
