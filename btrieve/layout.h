// Places and values of the Btrieve 5.x and 6.x file layout that the reader (file.cc) and the
// writer (writer.cc) both use, named once.
//
// File control record (page 0, and its copy in 6.x), offsets in bytes:
//   0x00 signature (6.x: "FC" and two zero bytes; 5.x: four zero bytes)
//   0x04 usage count (6.x: the higher of the two copies is the live one)
//   0x07 version (5.x)          0x08 page size               0x0A accelerated mode
//   0x0C (written as real engines write it)                  0x10 deleted-record chain
//   0x14 number of keys         0x16 record length           0x18 physical record length
//   0x1A record count           0x20 last data page (5.x)    0x22 recovery mark (5.x)
//   0x26 page count             0x2A unused bytes (5.x)      0x38 variable-records marker
//   0x3C ACS name (6.x)         0x4A format (6.x)            0x76 number of keys again (6.x)
//   0x77 number of segments (6.x)                            0x78 key attribute table (6.x)
//   0x106 file flags            0x10C log key                0x110 segment specifications
// Segment specification (30 bytes), offsets from its start:
//   0x00 root page   0x04 distinct values   0x08 flags   0x0A key length   0x0C entry length
//   0x0E entries     0x10 half              0x12 duplicate pointer offset  0x14 offset
//   0x16 length      0x18 key number        0x19 ACS page (6.x; bytes 0x19, 0x1B, 0x1A high to
//   low)             0x1C extended type     0x1D null value
#pragma once

#include <cstdint>

namespace btrieve::layout {

constexpr std::uint32_t fcr_signature = 0x00;
constexpr std::uint32_t fcr_usage_count = 0x04;  // 6.x
constexpr std::uint32_t fcr_version_v5 = 0x07;
constexpr std::uint32_t fcr_page_size = 0x08;
constexpr std::uint32_t fcr_accelerated = 0x0A;
constexpr std::uint32_t fcr_unknown_0c = 0x0C;
constexpr std::uint32_t fcr_deleted = 0x10;
constexpr std::uint32_t fcr_key_count = 0x14;
constexpr std::uint32_t fcr_record_length = 0x16;
constexpr std::uint32_t fcr_physical_length = 0x18;
constexpr std::uint32_t fcr_record_count = 0x1A;
constexpr std::uint32_t fcr_last_data_page = 0x20;  // 5.x
constexpr std::uint32_t fcr_recovery = 0x22;        // 5.x
constexpr std::uint32_t fcr_page_count = 0x26;
constexpr std::uint32_t fcr_unused_bytes = 0x2A;  // 5.x
constexpr std::uint32_t fcr_variable_marker = 0x38;
constexpr std::uint32_t fcr_acs_name = 0x3C;         // 6.x
constexpr std::uint32_t fcr_format = 0x4A;           // 6.x
constexpr std::uint32_t fcr_key_count_again = 0x76;  // 6.x
constexpr std::uint32_t fcr_segment_count = 0x77;    // 6.x
constexpr std::uint32_t fcr_kat_offset = 0x78;       // 6.x
constexpr std::uint32_t fcr_file_flags = 0x106;
constexpr std::uint32_t fcr_log_key = 0x10C;
constexpr std::uint32_t fcr_specs = 0x110;
constexpr std::uint32_t spec_size = 30;

constexpr std::uint32_t spec_root = 0x00;
constexpr std::uint32_t spec_distinct = 0x04;
constexpr std::uint32_t spec_flags = 0x08;
constexpr std::uint32_t spec_key_length = 0x0A;
constexpr std::uint32_t spec_entry_length = 0x0C;
constexpr std::uint32_t spec_entries = 0x0E;
constexpr std::uint32_t spec_half = 0x10;
constexpr std::uint32_t spec_dup_offset = 0x12;
constexpr std::uint32_t spec_offset = 0x14;
constexpr std::uint32_t spec_length = 0x16;
constexpr std::uint32_t spec_key_number = 0x18;
constexpr std::uint32_t spec_acs_page = 0x19;
constexpr std::uint32_t spec_type = 0x1C;
constexpr std::uint32_t spec_null = 0x1D;

// The 6.x control record's signature, and the 5.x version byte the writer puts at fcr_version_v5.
// A 5.x control record begins with four zero bytes, has a zero at 0x06 and a version from
// version_v5_lowest to version_v5_highest; the reader needs at least fcr_head_size bytes of
// either to go on. The 6.x format byte (fcr_format + 1) is format_v6.
constexpr std::uint8_t signature_v6[4] = {'F', 'C', 0, 0};
constexpr std::uint32_t fcr_zero_v5 = 0x06;
constexpr std::uint8_t version_v5_lowest = 3;
constexpr std::uint8_t version_v5_highest = 5;
constexpr std::uint8_t version_v5_written = 4;
constexpr std::uint32_t fcr_head_size = fcr_page_size + 2;
constexpr std::uint8_t format_v6 = 0x06;

// Page sizes: a multiple of page_size_unit up to page_size_largest.
constexpr std::uint32_t page_size_unit = 512;
constexpr std::uint32_t page_size_largest = 8192;

// The 5.x recovery mark at fcr_recovery: the file was left inconsistent and needs recovery.
constexpr std::uint16_t recovery_needed = 0xFFFF;

// The variable-records marker at fcr_variable_marker.
constexpr std::uint8_t marker_fixed = 0x00;
constexpr std::uint8_t marker_variable = 0xFF;
constexpr std::uint8_t marker_blank_truncation = 0xFD;

// The 6.x key attribute table lies after the control record's first kat_lowest bytes.
constexpr std::uint32_t kat_lowest = 0x80;

// In 6.x a key's first segment holds key_number_mark + the key's number at spec_key_number.
constexpr std::uint8_t key_number_mark = 0x80;

// File flags.
constexpr std::uint16_t file_variable = 0x0001;
constexpr std::uint16_t file_blank_truncation = 0x0002;
constexpr std::uint16_t file_compressed = 0x0008;
constexpr std::uint16_t file_vat = 0x0800;

// 6.x page types, in the page allocation table and the page headers.
constexpr std::uint8_t page_acs = 0x41;
constexpr std::uint8_t page_data = 0x44;
constexpr std::uint8_t page_extra = 0x45;
constexpr std::uint8_t page_variable = 0x56;

// Page header of every page but the control records: 0x00 the page's number (5.x hl32, 6.x a
// page reference), 0x04 its usage count (u16; in 5.x bit 15 marks a data page).
constexpr std::uint32_t page_usage = 0x04;
constexpr std::uint16_t usage_data_page = 0x8000;  // 5.x

// Page allocation table page (6.x), one live page and its copy per group: 0x00 the signature
// "PP", 0x04 the usage count (u32; the higher of the two copies is live), then from 0x08 one page
// reference for each logical page of the group, the group's first logical page first.
constexpr std::uint8_t pat_signature[2] = {'P', 'P'};
constexpr std::uint32_t pat_usage_count = 0x04;
constexpr std::uint32_t pat_entries = 0x08;
constexpr std::uint32_t pat_entry_size = 4;

// Alternate collating sequence page (5.x page 1, 6.x ACS pages): 0x06 the mark 0xAC, 0x07 the
// name (8 bytes), 0x0F the 256 weights.
constexpr std::uint32_t acs_mark_at = 0x06;
constexpr std::uint8_t acs_mark = 0xAC;
constexpr std::uint32_t acs_name = 0x07;
constexpr std::uint32_t acs_name_size = 8;
constexpr std::uint32_t acs_weights = 0x0F;

// Variable page: 0x06 the next variable page (a variable-part pointer, or none), 0x0A the number
// of fragment slots. The fragment directory runs back from the end of the page, 2 bytes a slot:
// the fragment's offset (fragment_offset_bits), or fragment_unused; in 5.x fragment_chained marks
// a fragment that begins with the pointer to the next part (in 6.x every fragment does).
constexpr std::uint32_t variable_next = 0x06;
constexpr std::uint32_t variable_fragment_count = 0x0A;
constexpr std::uint16_t fragment_offset_bits = 0x7FFF;
constexpr std::uint16_t fragment_chained = 0x8000;
constexpr std::uint16_t fragment_unused = 0xFFFF;

// Index page, a B-tree node of one key: 0x06 the number of entries (u16), 0x08 the rightmost
// child (a page pointer, none in a leaf), then from index_header the entries: the child to their
// left (4 bytes, none in a leaf), the key, the record's address (hl32) and, with linked duplicates,
// the address of the value's last record (hl32). In 6.x the index pages of key k have the page
// type page_index + k.
constexpr std::uint32_t index_entry_count = 0x06;
constexpr std::uint32_t index_last_child = 0x08;
constexpr std::uint32_t index_header = 0x0C;
constexpr std::uint32_t index_entry_key = 4;
constexpr std::uint32_t index_address_size = 4;
constexpr std::uint8_t page_index = 0x80;

// Headers: a data page's, before its slots; a variable page's, before its offset table.
constexpr std::uint32_t data_header = 6;
constexpr std::uint32_t variable_header = 0x0C;

}  // namespace btrieve::layout
