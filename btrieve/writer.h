// Writer of data-only Btrieve 5.x and 6.x files: a file control record, the alternate
// collating sequences, data pages holding the records in the order given, and variable-record
// pages for the variable parts. There are no index pages: every key's root is "none", so a real
// Btrieve engine would not accept these files; a reader that walks the data pages and orders the
// keys itself (as this project's engine does) reads them. Equal values of a key with linked
// duplicates are chained through the records in the order given.
//
// Layout written (P = page size, RL = record length, PRL = slot size):
//
//   5.x file                             6.x file
//   page 0      FCR                      physical 0  live FCR (usage 1)
//   page 1      the ACS, if any          physical 1  FCR copy: "FC", P, rest zero (usage 0)
//   then        data pages               physical 2  live PAT (usage 1), 3: copy (usage 0)
//   then        variable-record pages    logical 1.. ACS pages, data pages, variable pages;
//                                                    logical L on physical L + 3 + 2k, where
//                                                    k = (L - 1) / (P/4 - 2) is its PAT group,
//                                                    and group k's PAT pair on physical
//                                                    2 + k*P/4 and 3 + k*P/4
//
//   FCR field             5.x                      6.x
//   0x00                  00 00 00 00              46 43 00 00
//   0x04                  0                        u32 usage 1
//   0x06                  00 04 (version)          -
//   0x08                  P                        P
//   0x0C, 0x10            FF FF FF FF (no deleted record)
//   0x14                  number of keys           number of keys
//   0x16, 0x18            RL, PRL                  RL, PRL
//   0x1A                  HL32 record count        HL32 record count
//   0x20, 0x2A            last data page, unused bytes on it (5.x only)
//   0x26                  HL32 page count          HL32 logical page count (highest + 1)
//   0x38                  FF variable, else 0      FF FF FF FF variable, else 0
//   0x3C                  -                        name of the first ACS
//   0x4A                  -                        00 06
//   0x76, 0x77, 0x78      -                        keys, segments, offset of the key table
//   0x106                 0x0001 variable          0x0001 variable
//   0x110                 segment specifications, 30 bytes each, keys in order
//
//   Segment specification: +0x00 root FF FF FF FF (first segment; 0 in further ones), +0x04 HL32
//   distinct values, +0x08 flags, +0x0A key length, +0x0C entry length, +0x0E entries per index
//   page, +0x10 half of it, +0x12 offset of the duplicate pointer pair in the slot (linked
//   duplicates only), +0x14 offset of the segment in the slot's record (6.x: + 2),
//   +0x16 segment length, +0x18 6.x: 0x80 + key number on first segments, +0x19 ACS page
//   (hi, lo, mid), +0x1C type, +0x1D null value.
//
//   Slot: [6.x: u16 usage 1] record fixed part, [variable: VPTR of the first fragment or
//   FF FF FF FF], one pair of HL32 record addresses (previous, next; FF FF FF FF at the ends)
//   per key with linked duplicates. PRL = RL + 2 (6.x) + 4 (variable) + 8 per such key.
//   Record address: page (5.x physical, 6.x logical) * P + 6 + slot * PRL.
//
//   Data page: [page number: 5.x HL32, 6.x PREF type D] u16 0x8001, slots from 0x06.
//   Variable page: [page number: 5.x HL32, 6.x PREF type V] u16 1, FF FF FF FF, u16 fragment
//   count m, fragment data packed from 0x0C, directory entry of fragment f at P - 2 - 2f (its
//   offset; 5.x: bit 15 when the fragment starts with a VPTR to the next one), entry m the end of
//   the used space. 6.x fragments always start with the VPTR of the next one (FF.. for the last);
//   5.x fragments carry one only when a next one follows.
//   ACS page: [5.x 00 00 01 00 / 6.x PREF type A] 00 00, AC, 8-byte name (blank-padded), table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/status.h"

namespace btrieve {

// What went wrong: a Btrieve status, a reason, and for a record at fault its 1-based number in
// the records given (0 when no record is concerned); reasons do not repeat the numbers.
struct write_error : error {
  std::size_t record = 0;
  std::size_t earlier_record = 0;  // for a repeated key value: the record that holds it first
};

using record_bytes = std::vector<std::uint8_t>;

// Whether a segment's type and length are ones the writer makes (key_types.h: an integer of 1, 2,
// 4 or 8 bytes, a date of 4, ...); on false, *reason says why.
bool segment_type_valid(const segment_definition& segment, std::string* reason);

// Checks that the writer can store a file of this definition (version, page size, record
// length, keys, segments, types, ACS). def.record_count and distinct_values are not looked at.
bool check_definition(const file_definition& def, write_error* err);

// Checks records against a valid definition: fixed-length files need records of exactly the
// record length, variable-length files at least that; a key without duplicates must not repeat
// a value (records its null flags leave out do not count). Status 22 or 5 on failure, with the
// number of the offending record (the second one, for a repeated value).
bool check_records(const file_definition& def, const std::vector<record_bytes>& records,
                   write_error* err);

// Builds the whole file in memory. Checks the definition and the records first.
bool build_file(const file_definition& def, const std::vector<record_bytes>& records,
                std::vector<std::uint8_t>* image, write_error* err);

// Builds the file and writes it to `path`, replacing what is there: the file is written beside
// the path and renamed into place when complete, so on any failure the path keeps what it held
// (status 25 when the file cannot be written).
bool write_file(const std::string& path, const file_definition& def,
                const std::vector<record_bytes>& records, write_error* err);

}  // namespace btrieve
