// The records of one key path in key order, built from the records themselves (the file's own
// B-tree pages are not read), of either form a record source has (record_source.h).
//
// Memory: per indexed record, the key's sortable form (sortable_width bytes, the key length for
// most types) plus 16 bytes: the record address twice (by row and by rank), its rank in key
// order and the row behind each rank. For a 22-byte string key that is 38 bytes a record, 38 MB
// for a million records; while the index is built, 20 more bytes a record (and 8 for keys with
// linked duplicates) are held for the sort.
//
// Equal keys. With linked duplicates (flag_duplicates without flag_repeating) real Btrieve keeps
// one index entry per value and a chain through the records (previous and next address at the
// key's duplicate pointer offset in each slot), appending each new record at the chain's end; a
// key path returns the records of a value first to last along that chain. The index follows
// these chains, so it gives the order real Btrieve gives even where a reused slot puts a record
// early in physical order but late in its chain. A chain that does not cover its value's records
// exactly, runs in a loop or leaves the group is a damaged file (status 2). Records of one value
// whose pointers are all "none" (written without chains) and repeating duplicates (own entries,
// order unknown) stay in physical order, as do equal values in a form without chains (the SQLite
// form: in row id order).
//
// Null keys: records whose key is null by the key's null flags are not on the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "btrieve/grown_bytes.h"
#include "btrieve/record_source.h"

namespace btrieve {

// Threads: build runs on the calling thread (it may spread the reading over threads of its own and
// joins them before it returns); a built index is never changed, so its const members are safe for
// concurrent use by several threads.
class key_index {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Two records further apart than this in the file lie on pages that no run of pages read
  // together holds: a walk from one to the other reads a page of its own.
  static constexpr std::size_t far_distance = 64u << 10;

  // Reads every record of the file once. Returns 0 or a status with err filled (2 also for a file
  // that changed under the build). Throws std::bad_alloc, on the caller's thread, when memory runs
  // out, also in one of its parts' threads; *out is then left as it was.
  static int build(record_source& source, int key_number, std::unique_ptr<key_index>* out,
                   error* err);

  // The index built from records handed in one at a time, in physical order, by a walk that reads
  // them anyway: the same index build makes. Every record of the file is to be added, in physical
  // order, before finish(); a row is a record on the path, counted in that order. The index's
  // order is that of (sortable key, row), but where chains of linked duplicates reorder equal
  // keys (in_row_order() tells).
  class builder {
   public:
    // key_number names a key of the source's definition.
    builder(const record_source& source, int key_number);
    std::size_t width() const { return index_->width_; }
    // Whether add() needs the record's duplicate pointers (its slot).
    bool linked() const { return duplicate_offset_ >= 0; }
    // The record (its bytes as the file holds them, and for a linked key its whole slot) at
    // address: false when its key is null (not on the path); otherwise its row into *row and its
    // sortable key (width() bytes) into sortable. Throws std::bad_alloc when memory runs out.
    bool add(std::uint32_t address, const std::uint8_t* record, const std::uint8_t* slot,
             std::uint32_t* row, std::uint8_t* sortable);
    // The index of the records added into *out; status 2 (err filled) for a broken duplicate
    // chain, as build gives. Throws std::bad_alloc when memory runs out.
    int finish(std::unique_ptr<key_index>* out, error* err);

   private:
    const file_definition& definition_;
    const key_definition& key_;
    int key_number_;
    int duplicate_offset_;
    std::vector<std::uint8_t> value_;
    std::vector<std::uint32_t> links_;  // previous, next per row (linked duplicates only)
    std::unique_ptr<key_index> index_;
  };

  std::size_t size() const { return order_.size(); }
  std::size_t width() const { return width_; }
  // How far key order is from physical order: the steps from one rank to the next whose records
  // lie more than far_distance bytes apart (by address). About 0 for a file written in key
  // order, about size() for one whose records stand in no particular order.
  std::size_t far_steps() const { return far_steps_; }
  // Whether records of equal keys stand in row (physical) order along the path, so that its order
  // is that of (sortable key, row); false only where duplicate chains reorder them.
  bool in_row_order() const { return in_row_order_; }
  // The record address and sortable key at a rank (0 = first in key order).
  std::uint32_t address(std::size_t rank) const { return addresses_[rank]; }
  const std::uint8_t* sortable(std::size_t rank) const { return row(order_[rank]); }
  // First rank whose key is not less (lower_bound) or greater (upper_bound) than the sortable
  // form given; size() when none.
  std::size_t lower_bound(const std::uint8_t* sortable) const;
  std::size_t upper_bound(const std::uint8_t* sortable) const;
  // The rank of the record at an address, or npos when it is not on this path.
  std::size_t rank_of(std::uint32_t address) const;
  // The same, for a caller that asks for the records in physical order: *row names the row
  // looked at first (a row is a record on the path, in physical order), and is left at the row
  // after the one found, so that asking for each record after the one before costs no search.
  std::size_t rank_of(std::uint32_t address, std::size_t* row) const;

 private:
  // The steps of build, in this order.
  int collect_rows(record_source& source, int key_number, std::size_t processors,
                   std::vector<std::uint32_t>* links, error* err);
  void sort_rows(std::size_t processors);
  int follow_chains(int key_number, const std::vector<std::uint32_t>& links, error* err);
  void fill_ranks(std::size_t processors);
  // in_row_order_, after follow_chains.
  void check_row_order();

  const std::uint8_t* row(std::uint32_t r) const { return rows_.data() + std::size_t{r} * stride_; }
  std::uint32_t row_address(std::uint32_t r) const;

  std::size_t width_ = 0;
  std::size_t stride_ = 0;
  std::size_t far_steps_ = 0;
  bool in_row_order_ = true;
  // One row per indexed record in physical order (so addresses ascend): sortable form, address.
  grown_bytes rows_;
  std::vector<std::uint32_t> order_;    // rank -> row
  std::vector<std::uint32_t> inverse_;  // row -> rank
  // rank -> record address, so that a walk along the path reads it in order
  std::vector<std::uint32_t> addresses_;
};

}  // namespace btrieve
