// Where a Btrieve file keeps its records, as its control record says (control_record.h reads it):
// the facts beyond the definition, and the reading of the pages that hold the records, slot by
// slot, through a page cache (page_cache.h).
//
// Data page: offset 0 the page's own number (5.x hl32, 6.x pref type 'D'), offset 4 a u16 with
// bit 15 set, slots of PRL bytes from offset 6. Slot: (6.x: u16 usage count, 0 = empty), RL bytes
// of record, (variable files: vptr of the variable part), 8 bytes per linked-duplicate key.
//
// Variable page: offset 0 own number (6.x type 'V'), 0x0A u16 number of fragment slots m,
// fragment directory growing down from the page end: entry f at P - 2 - 2f, bits 0-14 the
// fragment's offset, bit 15 (5.x) the fragment starts with a vptr; FFFF unused; entry m is the
// end of the used space. 6.x fragments always start with the vptr of the next one.
//
// Record address (Get Position, index entries, duplicate pointers): page * P + 6 + slot * PRL,
// with the physical page in 5.x and the logical page in 6.x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/page_cache.h"
#include "btrieve/status.h"

namespace btrieve {

// Which way a step through the file goes.
enum class direction { forward, backward };

// Threads: its fields are set at open and never change after; the functions read the pages
// through the page cache they are given, which serves its own thread only.
struct file_layout {
  file_definition definition;
  int version = 0;
  std::uint16_t page_size = 0;
  std::uint16_t record_length = 0;
  std::uint16_t physical_record_length = 0;
  std::uint32_t page_count = 0;  // 5.x physical, 6.x logical
  std::uint32_t physical_pages = 0;
  std::uint16_t file_flags = 0;
  int reserved_pointers = 0;  // duplicate pointer pairs a slot holds beyond the keys'
  int data_offset = 0;        // of the record in its slot: 2 in 6.x, after the usage count
  int slots_per_page = 0;
  std::vector<int> dup_offsets;  // per key: its duplicate pointer pair in the slot, or -1
  // The root page reference of each key, as stored (+0x00 of its first segment specification).
  std::vector<std::uint32_t> root_refs;
  // 6.x: physical page and type of each logical page (index = logical page).
  std::vector<std::uint32_t> pat_physical;
  std::vector<std::uint8_t> pat_type;
  // 6.x: logical page of each entry of definition.acs.
  std::vector<std::uint32_t> acs_pages;
  // 5.x: addresses of deleted slots, sorted.
  std::vector<std::uint32_t> deleted;

  // A page of the file, checked: 5.x page `logical` whose header names it; 6.x the logical page's
  // physical page, which the live page allocation table gives that type and whose header names it.
  int map_page(page_cache& pages, std::uint32_t logical, std::uint8_t type,
               const std::uint8_t** bytes, error* err) const;
  // A data page, checked as map_page does and, in 5.x, by its data page mark.
  int data_page(page_cache& pages, std::uint32_t page, const std::uint8_t** bytes,
                error* err) const;
  // 6.x: whether the page allocation table makes a logical page a data page.
  bool is_data_page(std::uint32_t page) const;
  // Whether page p holds record slots (a mapped, checked data page).
  int check_data_page(page_cache& pages, std::uint32_t p, bool* data, error* err) const;
  // The slots of a data page that hold records, in order.
  int record_slots(page_cache& pages, std::uint32_t page, std::vector<int>* slots,
                   error* err) const;
  // The address of a record slot: its page (5.x physical, 6.x logical) times the page size, the
  // data page header, and the slots before it.
  std::uint32_t slot_address(std::uint32_t page, int slot) const;
  // The page and slot an address names: status 43 when it names no slot.
  int page_of_address(std::uint32_t address, std::uint32_t* page, int* slot) const;
  // The record slots of pages [first, end) in page order, each counted in *found; visit returning
  // false ends the walk with *stopped set.
  int walk_slots(page_cache& pages, std::uint32_t first, std::uint32_t end,
                 const std::function<bool(std::uint32_t, const std::uint8_t*)>& visit,
                 std::uint64_t* found, bool* stopped, error* err) const;
  // Appends a record's variable part to out, following its fragments from the pointer `vptr`.
  int append_variable_part(page_cache& pages, const std::uint8_t* vptr,
                           std::vector<std::uint8_t>* out, error* err) const;

  // Address walks (address_walk.cc). The nearest data page after (forward) or before (backward)
  // page `from`; 9 when there is none.
  int next_data_page(page_cache& pages, std::uint32_t from, direction way, std::uint32_t* page,
                     error* err) const;
  // The record after (forward) or before (backward) the one at `from`, or with from_end the first
  // (forward) or last (backward) of the file. 9 at the end of the file, 43 when `from` names no
  // record.
  int step(page_cache& pages, bool from_end, std::uint32_t from, direction way, std::uint32_t* to,
           error* err) const;
};

}  // namespace btrieve
