// How Btrieve orders key values, expressed as a sortable form: for every key a fixed-width byte
// string whose plain byte comparison (memcmp) gives the key order. Each segment has its own
// fixed-width form and the key's form is their concatenation, so the first segment that differs
// decides.
//
//   type                 bytes of the value              sortable form (width)
//   0  STRING            bytes                           bytes through the ACS / case folding (n)
//   1  INTEGER, 15 AUTO  signed, little-endian           reversed, top bit inverted (n)
//   2  FLOAT             IEEE 754, 4 or 8, little-end.   reversed; negative: all bits inverted,
//                                                        otherwise the top bit inverted (n)
//   3  DATE              day, month, year (u16)          year high, year low, month, day (4)
//   4  TIME              hundredths, s, min, hours       reversed (4)
//   5  DECIMAL, 6 MONEY  packed digits, last nibble the  1 positive / 0 negative, then one byte
//                        sign (D or B negative)          per digit, 15 - digit when negative (2n)
//   7  LOGICAL, 13, 14   unsigned little-endian          reversed (n)
//   8  NUMERIC           ASCII digits, sign overpunched  as DECIMAL (n + 1)
//                        in the last byte
//   9  BFLOAT            Microsoft binary float, 4 or 8  class (0 negative, 1 zero, 2 positive),
//                                                        exponent, mantissa high to low; inverted
//                                                        when negative (n + 1)
//   10 LSTRING           length byte L, L characters     characters through the ACS, zero-padded
//                                                        to n - 1, then L (n)
//   11 ZSTRING           characters up to the first NUL  those through the ACS, zero-padded (n)
//
// Without flag_extended a segment is STRING, or unsigned binary with flag_binary. The ACS (or
// the case folding of a case-insensitive segment) applies to string types only. A descending
// segment has its sortable bytes inverted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "btrieve/definition.h"

namespace btrieve {

// Width of one segment's sortable form.
std::size_t sortable_width(const segment_definition& segment);
// Width of a key's sortable form: the sum over its segments.
std::size_t sortable_width(const key_definition& key);

// Writes the sortable form of a key value (the key's segments one after another, key.length()
// bytes, as a caller passes it in the key buffer) to out (sortable_width(key) bytes).
void make_sortable(const key_definition& key, const std::vector<acs_table>& acs,
                   const std::uint8_t* value, std::uint8_t* out);

// Copies a key's value out of a record (its fixed part): each segment from its position.
void extract_key(const key_definition& key, const std::uint8_t* record, std::uint8_t* out);

// Whether a record with this key value is left out of the key's path: with flag_null_all when
// every segment is null, with flag_null_any when any segment is; a segment is null when all its
// bytes equal its null value.
bool is_null_key(const key_definition& key, const std::uint8_t* value);

}  // namespace btrieve
