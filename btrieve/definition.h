// What a Btrieve file is, independent of how it is stored: its record layout, its keys with
// their segments, and its alternate collating sequences. The engine fills it from a file's
// control record; the writer builds a file's control record from it; btrutil reports it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/status.h"

namespace btrieve {

// Key flag bits, as stored in a segment specification.
enum key_flag : std::uint16_t {
  flag_duplicates = 0x0001,
  flag_modifiable = 0x0002,
  flag_binary = 0x0004,
  flag_null_all = 0x0008,   // not indexed when every segment is null
  flag_segmented = 0x0010,  // another segment of the same key follows
  flag_alternate = 0x0020,  // compared through an alternate collating sequence
  flag_descending = 0x0040,
  flag_repeating = 0x0080,     // repeating (5.x: supplemental) duplicates
  flag_extended = 0x0100,      // the extended data type applies
  flag_null_any = 0x0200,      // not indexed when any segment is null
  flag_numbered_acs = 0x0400,  // with flag_alternate: the segment names its own ACS;
                               // without it: case-insensitive
};

// Extended data types.
enum key_type : std::uint8_t {
  type_string = 0,
  type_integer = 1,
  type_float = 2,
  type_date = 3,
  type_time = 4,
  type_decimal = 5,
  type_money = 6,
  type_logical = 7,
  type_numeric = 8,
  type_bfloat = 9,
  type_lstring = 10,
  type_zstring = 11,
  type_unsigned13 = 13,  // treated as unsigned binary
  type_unsigned_binary = 14,
  type_autoincrement = 15,
};

struct acs_table {
  std::string name;                       // up to 8 characters
  std::array<std::uint8_t, 256> weights;  // weight used in place of each byte value
};

struct segment_definition {
  std::uint16_t position = 1;  // 1-based position of the segment in the record
  std::uint16_t length = 0;
  std::uint16_t flags = 0;          // key_flag bits as stored (flag_segmented on all but the last)
  std::uint8_t type = type_string;  // extended data type (meaningful with flag_extended)
  std::uint8_t null_value = 0;
  int acs = -1;  // index into file_definition::acs, or -1 for none
};

struct key_definition {
  std::vector<segment_definition> segments;
  std::uint32_t distinct_values = 0;  // the "unique values" figure of the file's statistics

  std::uint16_t length() const {
    std::uint32_t total = 0;
    for (const auto& s : segments) total += s.length;
    return static_cast<std::uint16_t>(total);
  }
  bool duplicates() const {
    return !segments.empty() && (segments.front().flags & (flag_duplicates | flag_repeating));
  }
};

// The longest key, all its segments together.
constexpr std::uint16_t max_key_length = 255;

// The type of a segment without flag_extended: unsigned binary with flag_binary, else string.
constexpr std::uint8_t old_style_type(std::uint16_t flags) {
  return (flags & flag_binary) ? type_unsigned_binary : type_string;
}

// Checks what every form's segment must be, its offset in the record (from 0, as stored) given
// apart from its position, which may not hold it, and its type as in effect: a non-empty stretch
// of the record_length-byte record (status 2 otherwise), of a type the engine orders with a length
// that type has (status 30); `where` names the segment in the reason.
int check_segment(const segment_definition& segment, std::uint32_t offset,
                  std::uint16_t record_length, const std::string& where, error* err);

struct file_definition {
  int version = 6;  // 5 or 6
  std::uint16_t page_size = 4096;
  std::uint16_t record_length = 0;  // fixed part, as a caller sees it
  bool variable = false;            // variable-length records
  std::uint32_t record_count = 0;
  std::vector<key_definition> keys;
  std::vector<acs_table> acs;
};

}  // namespace btrieve
