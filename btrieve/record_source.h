// What the engine reads records from: a file's definition (record length, keys and their
// segments, collating sequences) and its records by position. Two forms implement it:
//
//   file           a Btrieve 5.x or 6.x record file (file.h); a position is a record address
//   sqlite_source  the SQLite form a board's replacement of the Btrieve library keeps beside a
//                  Btrieve file (sqlite_source.h), read from a snapshot; a position is a row id
//
// open_record_source tells the two apart by the first bytes of the file (the SQLite header), never
// by its name. Key indexes (key_index.h), the record manager's walks and btrutil work on either.
//
// A walk visits each record's slot: the bytes a form keeps for the record, of which the record's
// fixed part (the definition's record_length bytes) begins at data_offset(). For keys with linked
// duplicates a Btrieve slot also holds the duplicate chain's pointers (duplicate_pointer_offset);
// a form without chains answers -1 there and equal values of a key come in position order.
//
// Memory shortage: an allocation that fails throws std::bad_alloc out of the operation, on the
// caller's thread; the source stays as it was before the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/page_source.h"
#include "btrieve/status.h"

namespace btrieve {

class file;

// How a Btrieve file's pages are read (file.h).
enum class page_access {
  streamed,  // the cache of 256 pages, pages read in file order in runs of up to 64 at once
  cached,    // the same cache, runs of up to 16 pages
};

// Threads: one thread at a time calls a source; for_each_slot_in_parts runs its parts on threads
// of its own and returns once they have ended.
class record_source {
 public:
  virtual ~record_source() = default;

  virtual const file_definition& definition() const = 0;
  virtual const std::string& path() const = 0;

  // Every record in position order, whole (the fixed part and any variable part); stops early when
  // visit returns false. Returns 0 or a status with err filled.
  virtual int for_each_record(
      const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit,
      error* err) = 0;
  // Every record's slot in position order, to the end, in at most `parts` stretches walked at
  // once: visit(part, position, slot) is called from part's thread for its slots in position
  // order, and every slot of a part comes after those of the part before. slot stays valid only
  // during the call.
  virtual int for_each_slot_in_parts(
      std::size_t parts,
      const std::function<void(std::size_t part, std::uint32_t position, const std::uint8_t* slot)>&
          visit,
      error* err) = 0;
  // How many parts a whole walk is worth on this many processors (1: walk it in one).
  virtual std::size_t walk_parts(std::size_t processors) const = 0;
  // An upper bound of the records the source holds, to reserve room by.
  virtual std::uint64_t record_capacity() const = 0;
  // Where the record begins in a slot.
  virtual int data_offset() const = 0;
  // Offset of the key's duplicate pointer pair in the slot, or -1 when it has none.
  virtual int duplicate_pointer_offset(int key) const = 0;

  // Navigation by position. 9 when there is no such record (end of file), 43 when the given
  // position names no record, 2 on damage.
  virtual int first_address(std::uint32_t* position, error* err) = 0;
  virtual int last_address(std::uint32_t* position, error* err) = 0;
  virtual int next_address(std::uint32_t position, std::uint32_t* next, error* err) = 0;
  virtual int previous_address(std::uint32_t position, std::uint32_t* previous, error* err) = 0;

  // The whole record at a position; 43 when the position names no record.
  virtual int read_record(std::uint32_t position, std::vector<std::uint8_t>* out, error* err) = 0;
  // The same without a copy where the form allows it: *data points at the record, valid until the
  // source is read again, or into scratch.
  virtual int record_at(std::uint32_t position, std::vector<std::uint8_t>* scratch,
                        const std::uint8_t** data, std::size_t* length, error* err) = 0;
  // A hint that the record at a position is read soon. Reads nothing.
  virtual void expect_record(std::uint32_t position) const { (void)position; }
  // A walk along a key path that reads the records at positions[from], positions[from + 1], ...
  // in this order with record_at (the same position may be read twice in a row): a source that
  // can read them ahead on threads of its own does so, until the next call (nullptr: no walk).
  // What record_at gives does not change; threads: at most `threads`, 0 for none.
  virtual void read_along(std::shared_ptr<const std::vector<std::uint32_t>> positions,
                          std::size_t from, std::size_t threads) {
    (void)positions;
    (void)from;
    (void)threads;
  }

  // 0 while the source is as it was at open; otherwise 2 with err filled, now and for every
  // reading operation from then on.
  virtual int check_unchanged(error* err) = 0;

  // The Btrieve file behind the source, for what only that form has (its pages' read-ahead, its
  // control record's statistics, its index pages); nullptr for the other forms.
  virtual file* btrieve_file() { return nullptr; }
  const file* btrieve_file() const { return const_cast<record_source*>(this)->btrieve_file(); }
};

// How sources are opened. snapshot_folder: where a source that snapshots its database (the SQLite
// form) puts the snapshot, a folder of temporary files; empty for TMPDIR, or /tmp when that is
// unset. open_pages: where a Btrieve file's pages are read from (page_source.h); empty for the
// file's descriptor.
struct source_options {
  std::string snapshot_folder;
  page_opener open_pages = {};
};

// Whether bytes begin with the SQLite header: "SQLite format 3" and a NUL, 16 bytes.
bool has_sqlite_header(const std::uint8_t* bytes, std::size_t size);
// Whether the regular file at path begins so (false when it cannot be read).
bool is_sqlite_form(const std::string& path);

// Opens path as the form its first bytes (read from the pages options give) say: the SQLite form,
// or a Btrieve file (file::open, read as access says). nullptr on failure with err filled.
std::unique_ptr<record_source> open_record_source(const std::string& path, error* err,
                                                  page_access access,
                                                  const source_options& options = {});

}  // namespace btrieve
