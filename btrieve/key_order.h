// The order of key values: each key segment turns into a "sortable form", a byte string of
// fixed width per segment whose plain unsigned byte comparison gives the order Btrieve keeps
// along that key. A key's sortable form is the concatenation of its segments' forms.
//
//   type (code)              sortable form of one segment
//   STRING (0), no ext. type the bytes, through the ACS or folded to upper case
//   INTEGER (1), AUTOINC(15) bytes reversed, top bit of the first inverted
//   FLOAT (2)                bytes reversed; sign set: every byte inverted, else the top bit
//   DATE (3), TIME (4)       bytes reversed (year hi, year lo, month, day / h, m, s, 1/100)
//   DECIMAL (5), MONEY (6)   sign byte (1 positive, 0 negative), one byte per digit,
//                            digits of negatives inverted
//   LOGICAL (7)              as unsigned binary
//   NUMERIC (8)              sign taken from the last byte, then as DECIMAL
//   BFLOAT (9)               class byte (0 negative, 1 zero, 2 positive), exponent, mantissa
//                            high byte first; every byte after the class inverted for negatives
//   LSTRING (10)             characters 1..L through the ACS, zero-padded to length - 1, then L
//   ZSTRING (11)             bytes before the first NUL through the ACS, zero-padded
//   (13), UNSIGNED BIN. (14) bytes reversed; also a key without the extended type but with
//                            the binary flag
//
// A descending segment has every byte of its form inverted. The ACS (flag_alternate) and case
// folding (flag_numbered_acs without flag_alternate) apply to string-like segments only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/definition.h"

namespace btrieve {

using sortable_form = std::vector<std::uint8_t>;

// Whether a segment type and length make sense together; on false, *reason says why.
bool segment_type_valid(const segment_definition& segment, std::string* reason);

// Appends the sortable form of one segment, read from the fixed part of a record. The caller
// makes sure the segment lies inside the record. An ACS index outside `acs` means no ACS.
void append_sortable_segment(const std::uint8_t* record, const segment_definition& segment,
                             const std::vector<acs_table>& acs, sortable_form* out);

// The sortable form of a whole key.
sortable_form sortable_key(const std::uint8_t* record, const key_definition& key,
                           const std::vector<acs_table>& acs);

// A segment is null when every byte of it equals its null value.
bool segment_is_null(const std::uint8_t* record, const segment_definition& segment);

// Whether a record enters the key's index: a key with the null-all flag leaves out records whose
// every segment is null, one with the null-any flag records with any null segment. The flags
// are taken from the key's first segment.
bool key_indexed(const std::uint8_t* record, const key_definition& key);

}  // namespace btrieve
