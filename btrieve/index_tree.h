// The B-tree index pages a real Btrieve engine keeps for each key, read to check this engine's key
// order against them. The engine itself never needs them: it orders keys from the records
// (key_index.h).
//
// Index page (5.x: a physical page reached from the key's root; 6.x: a logical page the live PAT
// maps with type 0x80 + key number):
//
//   offset  width        meaning
//   0x00    4            the page's own number (5.x hl32, 6.x pref)
//   0x04    2            usage counter, bit 15 clear
//   0x06    2            number of entries e
//   0x08    4            rightmost child page (5.x hl32, 6.x pref; FF FF FF FF in a leaf)
//   0x0C    e * length   entries: left child page (4 bytes, as at 0x08), the key bytes as the
//                        record holds them (key length), then the record's hl32 address; for a
//                        key with linked duplicates two addresses, the first and the last record
//                        of the value's chain. Entry length: key length + 8 (+ 12 with linked
//                        duplicates); a page holds at most (P - 12) / length entries.
//
// In-order walk: for each entry, its left child's walk, then the entry; then the rightmost
// child's walk. The key's root page is named at +0x00 of its first segment specification.
//
// The walk reads each page once: a page reached a second time (a loop, or a page shared by two
// parents), a page outside the file or not mapped as an index page of the key, an entry count
// the page cannot hold, a leaf with children or an inner page without one, and leaves at
// different depths are damage, reported with the page. The pages it has to come back to are kept
// as numbers, so its memory is a few bytes per level plus one bit per page of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "btrieve/file.h"

namespace btrieve {

struct index_entry {
  std::uint32_t page = 0;             // the index page that holds it
  std::size_t slot = 0;               // its place on that page, from 0
  const std::uint8_t* key = nullptr;  // the key bytes (key length), valid during the visit only
  std::uint32_t first = 0;  // the record's address; with linked duplicates the chain's first
  std::uint32_t last = 0;   // the chain's last record (= first without linked duplicates)
};

// Damage found in a key's index pages: the page where it was found and what is wrong.
struct index_damage {
  bool found = false;
  std::uint32_t page = 0;
  std::string reason;
};

// Walks key `key`'s index in order, calling visit for each entry; visit returning false ends the
// walk. Returns 0 (damage->found tells whether the index is damaged; the walk then stops at it),
// or a status with err filled when the file cannot be read. *has_index is false when the key has
// no root page (nothing is visited).
int walk_index(file& source, int key, bool* has_index,
               const std::function<bool(const index_entry&)>& visit, index_damage* damage,
               error* err);

// The outcome of comparing one key's index pages with this engine's order of that key.
struct key_check {
  enum class outcome {
    agrees,    // the same records in the same order; records = their number
    differs,   // the first rank where they part (below)
    damaged,   // the index pages are damaged (damage)
    no_index,  // the key has no index pages
  };
  outcome result = outcome::agrees;
  std::size_t records = 0;
  // differs: the rank, the index page and entry giving the index's record there, the two record
  // addresses (none_address where one side has ended) and the key values as the records hold them.
  std::size_t rank = 0;
  std::uint32_t page = 0;
  std::size_t slot = 0;
  std::uint32_t index_address = 0;
  std::uint32_t engine_address = 0;
  std::vector<std::uint8_t> index_key;
  std::vector<std::uint8_t> engine_key;
  index_damage damage;
};

constexpr std::uint32_t none_address = UINT32_MAX;

// Compares key `key`'s index, record address by record address, with the engine's order of the
// key (key_index; equal values of a key with linked duplicates in their chain's order, which the
// index gives by its first and last record and the chain through the records between them), and
// each entry's key bytes with the key as the record it points to holds it. Returns 0 with *out
// filled, or a status with err filled when the file cannot be read or ordered.
int check_key_index(file& source, int key, key_check* out, error* err);

}  // namespace btrieve
