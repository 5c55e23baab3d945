// One Btrieve 5.x or 6.x record file, opened read-only: its definition, its records in physical
// order, and the raw slots a key index is built from.
//
// Pages are read with pread into a cache of 256 pages (file.cc, page_cache); the file is never
// mapped, so a file cut shorter under the reader gives short reads, never a fault. Nothing else of
// the file is kept in memory except the 6.x page allocation table (5 bytes per logical page) and
// the 5.x list of deleted slots.
//
// A file that changes while it is open (someone cuts it shorter, grows it, or writes it anew in
// place as cp over it does) reads as damaged from the moment that is seen: every reading operation
// then returns status 2 with a reason that says so. The file's size, device and inode,
// modification time and change time as fstat gives them at open are compared at the end of open,
// before and after every whole-file walk (for_each_slot, for_each_slot_in_parts, for_each_record),
// whenever a read fails, and when a caller asks (check_unchanged). A file renamed over the open one
// leaves it as it was: the reader keeps reading the file it opened.
//
// Memory shortage: an allocation that fails inside the reader (at open, in a walk, in a job on
// another thread of for_each_slot_in_parts) throws std::bad_alloc out of the operation, on the
// caller's thread; the file stays as it was before the operation and may be used again.
//
// File control record (FCR), the fields this reader uses. 5.x: page 0. 6.x: physical page 0 or 1,
// whichever has the larger usage count.
//
//   offset width  5.x                                 6.x
//   0x00   4      00 00 00 00                         46 43 00 00 ("FC")
//   0x04   4      -                                   u32 usage count (picks the live copy)
//   0x07   1      version 3, 4 or 5                   -
//   0x08   2      page size P (multiple of 512)       same
//   0x0A   2      must be 0                           must be 0 in the live copy
//   0x10   4      hl32 first deleted slot, FF.. none  (not used)
//   0x14   2      number of keys                      same
//   0x16   2      record length RL                    same
//   0x18   2      physical record length PRL          same
//   0x1A   4      hl32 record count                   same
//   0x22   2      FF FF: needs recovery (refused)     (always FF FF, ignored)
//   0x26   4      hl32 page count                     hl32 logical page count
//   0x38   1      FF variable, FD blank-truncated     -
//   0x76   1      -                                   number of keys again
//   0x78   2      -                                   offset of the key attribute table (KAT)
//   0x106  2      file flags: 0x0001 variable, 0x0002 blank truncation, 0x0008 compressed,
//                 0x0800 variable-allocation tails (6.x)
//   0x10C  1      1 = log key (8 extra bytes a slot)  (not meaningful)
//   0x110  30 n   key segment specifications, in key order (6.x: located through the KAT)
//
// Key segment specification (30 bytes):
//
//   +0x00 4  root index page (not used: keys are ordered from the records themselves)
//   +0x04 4  hl32 number of distinct values (first segment)
//   +0x08 2  key flags (definition.h)
//   +0x0A 2  total key length (first segment)
//   +0x12 2  offset of the duplicate pointer pair in the slot (linked duplicates)
//   +0x14 2  offset of the segment in the slot (5.x: in the record; 6.x: in the record + 2)
//   +0x16 2  segment length
//   +0x19 3  6.x: logical page of the segment's ACS, bytes high, low, middle
//   +0x1C 1  extended data type
//   +0x1D 1  null value
//
// 6.x page allocation table (PAT): pairs of pages, the first pair at physical pages 2 and 3, the
// live copy the one with the larger u32 usage count at offset 4; "PP" at offset 0; entry of the
// j-th logical page of the group at offset 4j + 4, a pref naming the physical page and its type.
// Group k (logical pages k*(P/4-2)+1 ...) sits at physical pages 2 + k*P/4 and 3 + k*P/4.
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
#include <memory>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/record_source.h"
#include "btrieve/status.h"

namespace btrieve {

class page_cache;

// For tests that change a file under its reader: hook (nullptr for none) is called before every
// read the engine makes of a file's pages, on the thread that reads (the caller's, a part's of
// for_each_slot_in_parts, a read-ahead's). Set it while no file is being read.
void set_page_read_hook(void (*hook)());
// Calls the hook, if any; for the engine's readers.
void before_page_read();

// Threads: one thread at a time calls a file; for_each_slot_in_parts runs its parts on threads of
// its own, each reading through a page cache of its own, and returns once they have ended.
class file : public record_source {
 public:
  // Opens the file read-only and reads its control record; nullptr on failure with err filled:
  // 12 when the file does not exist, 30 when it is not a Btrieve file or a variant this reader
  // does not read, 2 when it is damaged.
  static std::unique_ptr<file> open(const std::string& path, error* err,
                                    page_access access = page_access::streamed);
  // Opens a damaged file to get out what can be read (recover.cc): a file cut short is read to its
  // last whole page, a 5.x file marked as needing recovery is read, page counts are taken as far
  // as the file holds pages, page allocation table entries that cannot be right leave their pages
  // unread and a broken deleted-record chain is followed as far as it goes; each of these is
  // added to *notes. What the engine cannot read at all (the control record, the keys) still
  // fails.
  static std::unique_ptr<file> open_damaged(const std::string& path, error* err,
                                            std::vector<std::string>* notes);
  ~file() override;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  const file_definition& definition() const override { return definition_; }
  const std::string& path() const override { return path_; }
  file* btrieve_file() override { return this; }

  // Every record in physical order (the order of the Step operations); stops early when visit
  // returns false. Returns 0 or a status with err filled. A full walk that finds a different
  // number of records than the control record states gives status 2.
  int for_each_record(
      const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit,
      error* err) override;

  // 0 while the file is as it was at open (size, device and inode, modification and change time);
  // otherwise 2, with err filled, now and for every reading operation from then on. The change
  // time tells a rewrite in place whose writer put the size and modification time back: no one
  // can set it. It also moves when the file's mode, owner or names change; of these only a name
  // that goes (a new file renamed over it) is let pass, since the open file reads on as it was.
  int check_unchanged(error* err) override;

  // Facts of the control record beyond the definition, for statistics.
  std::uint16_t physical_record_length() const { return physical_record_length_; }
  std::uint32_t page_count() const { return page_count_; }  // 5.x physical, 6.x logical
  std::uint16_t file_flags() const { return file_flags_; }
  // Duplicate pointer pairs in each slot beyond those of the keys with linked duplicates.
  int reserved_duplicate_pointers() const { return reserved_pointers_; }
  // Offset of the key's duplicate pointer pair in the slot, or -1 when it has none.
  int duplicate_pointer_offset(int key) const override { return dup_offsets_[key]; }
  // An upper bound of the records the file can hold: its physical pages times the slots a page.
  std::uint64_t slot_capacity() const {
    return static_cast<std::uint64_t>(physical_pages_) *
           static_cast<std::uint64_t>(slots_per_page_);
  }
  std::uint64_t record_capacity() const override { return slot_capacity(); }
  // Offset of the record data within a slot (2 in 6.x, after the usage count).
  int data_offset() const override { return data_offset_; }
  // A file of at least 4096 pages is walked in as many parts as there are processors.
  std::size_t walk_parts(std::size_t processors) const override;

  // Walks every slot that holds a record, in physical order. slot points at the whole slot
  // (PRL bytes) and stays valid only during the call. The record count is checked at the end.
  int for_each_slot(
      const std::function<bool(std::uint32_t address, const std::uint8_t* slot)>& visit,
      error* err);
  // The same walk, to its end, in `parts` stretches of the file walked at once, each on a thread
  // of its own with a small page cache of its own (read with pread): visit(part, address, slot)
  // is called from part's thread for its slots in physical order, and every slot of a part comes
  // after those of the part before. A caller that keeps each part's slots apart and joins them
  // in part order gets the walk of for_each_slot, and the same status on damage.
  int for_each_slot_in_parts(std::size_t parts,
                             const std::function<void(std::size_t part, std::uint32_t address,
                                                      const std::uint8_t* slot)>& visit,
                             error* err) override;

  // Physical navigation by record address. 9 when there is no such record (end of file),
  // 43 when the given address names no record, 2 on damage.
  int first_address(std::uint32_t* address, error* err) override;
  int last_address(std::uint32_t* address, error* err) override;
  int next_address(std::uint32_t address, std::uint32_t* next, error* err) override;
  int previous_address(std::uint32_t address, std::uint32_t* previous, error* err) override;

  // The whole record (fixed part and variable part) at an address; 43 when the address names no
  // record.
  int read_record(std::uint32_t address, std::vector<std::uint8_t>* out, error* err) override;
  // The same without a copy where the file allows it: *data points at the record where it lies
  // in its page, valid until the file is read again; a record with a variable part is gathered
  // into scratch, and *data points there.
  int record_at(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                const std::uint8_t** data, std::size_t* length, error* err) override;

  // For a read-ahead (read_ahead.h) of the records of a key path:
  // The physical page holding the record at an address; 43 when the address names no page of
  // record slots.
  int physical_page_of(std::uint32_t address, std::uint32_t* physical) const;
  // A hint that the record at an address is read soon: what locating it reads from memory is
  // fetched into the processor's cache meanwhile. Reads nothing of the file.
  void expect_record(std::uint32_t address) const override;
  // A new descriptor of the file (closed by its taker), or -1.
  int duplicate_descriptor() const;
  // Gives the system's cache of the file's pages before a physical page back to the system
  // (posix_fadvise, POSIX_FADV_DONTNEED), so that the memory goes to other work; reads of those
  // pages afterwards come from the device again.
  void drop_pages_before(std::uint32_t physical) const;
  // Asks the system to read a physical page into its cache soon, without waiting for it
  // (posix_fadvise, POSIX_FADV_WILLNEED): the read is in flight while the caller works on.
  void will_need_page(std::uint32_t physical) const;
  // How much of the file the system holds in memory: of `samples` pages spread evenly over the
  // file, those a read that must not wait for the device (preadv2 with RWF_NOWAIT) gets at once.
  // Reads nothing from the device and nothing into the page cache; 0 where the system cannot tell.
  std::uint32_t pages_in_memory(std::uint32_t samples) const;
  // Lends the page cache physical page `physical` read elsewhere: reads of that page take `bytes`,
  // which the lender keeps valid, until the next lend; physical UINT32_MAX ends the loan.
  void lend_page(std::uint32_t physical, const std::uint8_t* bytes);
  // Whether a record read reads only the record's slot (a 6.x file whose data pages a whole walk
  // has checked): a read-ahead then need read no more, and lends the slot.
  bool reads_slots_alone() const { return version_ == 6 && data_pages_checked_; }
  // Lends the slot at `offset` in physical page `physical` (physical_record_length() bytes, kept
  // valid by the lender) to the record reads of that slot, until the next lend.
  void lend_slot(std::uint32_t physical, std::uint16_t offset, const std::uint8_t* bytes);

  // Recovery (recover.cc): every data page in physical order, as the walk of the records reads
  // them (5.x page by page, 6.x through the live page allocation table only), but what cannot be
  // read is passed over: a page that is no data page where one should be, or whose header does
  // not name it, and a record whose variable part cannot be gathered (a chain that breaks or
  // loops) are each reported to skipped with the reason, and the walk goes on. Every record read
  // whole goes to visit (the fixed part and the variable part); visit returning false ends the
  // walk with 0. *found counts the records visited. Returns 0, or a status when a page read fails
  // for another reason than damage.
  int recover_records(
      const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit,
      const std::function<void(const std::string& what)>& skipped, std::uint64_t* found,
      error* err);

  // The file's own B-tree index pages (index_tree.h walks them; defined in index_tree.cc).
  // The root index page of a key, as its first segment specification names it (5.x a physical
  // page, 6.x a logical one); false when the key has none (a data-only file).
  bool index_root(int key, std::uint32_t* page) const;
  // An index page of a key, checked: 5.x a page of the file, not a data page, whose header names
  // it; 6.x a logical page the live PAT maps as an index page of this key (type 0x80 + key) and
  // whose header names it. *bytes stays valid until the file is read again. 2 otherwise.
  int index_page(int key, std::uint32_t page, const std::uint8_t** bytes, error* err);

 private:
  file() = default;
  static std::unique_ptr<file> open_with(const std::string& path, error* err, page_access access,
                                         std::vector<std::string>* notes);
  // Recovering: adds to the notes of open_damaged.
  void note(std::string what);
  int load(error* err);
  int load_v5(const std::uint8_t* fcr, error* err);
  int load_v6(error* err);
  int load_pat(error* err);
  int load_keys(const std::uint8_t* fcr, error* err);
  int load_acs_v6(std::uint32_t logical, int* index, error* err);
  int load_deleted_v5(error* err);
  int check_layout(error* err);
  // The operations behind the public ones of the same name, which first refuse a changed file
  // and afterwards look at the file again when a read failed.
  int last_address_unchecked(std::uint32_t* address, error* err);
  int next_address_unchecked(std::uint32_t address, std::uint32_t* next, error* err);
  int previous_address_unchecked(std::uint32_t address, std::uint32_t* previous, error* err);
  int read_record_unchecked(std::uint32_t address, std::vector<std::uint8_t>* out, error* err);
  int record_at_unchecked(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                          const std::uint8_t** data, std::size_t* length, error* err);
  int index_page_unchecked(int key, std::uint32_t page, const std::uint8_t** bytes, error* err);
  // Status 2 with the reason the file changed.
  int changed(error* err) const;
  // status, after a failed read (2, or 43 for a record whose page could not be read) has had the
  // file looked at: a file that changed gives 2 and that reason in place of the read's.
  int settled(int status, error* err);

  // The page-reading functions read through the page cache they are given: the file's own
  // (*cache_) on the calling thread, or the cache of one part of a walk in parts on that part's
  // thread. A page cache serves one thread only.
  int data_page(page_cache& pages, std::uint32_t page, const std::uint8_t** bytes, error* err);
  bool is_data_page(std::uint32_t page) const;
  // The address of a record slot: its page (5.x physical, 6.x logical) times the page size, the
  // data page header, and the slots before it.
  std::uint32_t slot_address(std::uint32_t page, int slot) const;
  // Whether page p holds record slots (a mapped, checked data page).
  int check_data_page(page_cache& pages, std::uint32_t p, bool* data, error* err);
  // The record slots of pages [first, end) in page order, each counted in *found; visit returning
  // false ends the walk with *stopped set.
  int walk_slots(page_cache& pages, std::uint32_t first, std::uint32_t end,
                 const std::function<bool(std::uint32_t, const std::uint8_t*)>& visit,
                 std::uint64_t* found, bool* stopped, error* err);
  // Status 2 unless a whole walk found as many records as the control record states.
  int check_record_count(std::uint64_t found, error* err) const;
  // The nearest data page after (forward) or before (backward) page `from`, read through the
  // file's own cache; 9 when there is none.
  enum class direction { forward, backward };
  int next_data_page(std::uint32_t from, direction way, std::uint32_t* page, error* err);
  // The slots of a data page that hold records, in order.
  int record_slots(page_cache& pages, std::uint32_t page, std::vector<int>* slots, error* err);
  int page_of_address(std::uint32_t address, std::uint32_t* page, int* slot) const;
  // The slot of the record at an address, in its page or, read alone, in a buffer of the page
  // cache (valid until the next page read).
  int locate_record(std::uint32_t address, const std::uint8_t** slot, error* err);
  int map_page(page_cache& pages, std::uint32_t logical, std::uint8_t type,
               const std::uint8_t** bytes, error* err);
  int append_variable_part(const std::uint8_t* vptr, std::vector<std::uint8_t>* out, error* err);

  std::string path_;
  std::unique_ptr<page_cache> cache_;
  // The file as fstat gave it at open, and whether it has been seen to differ since.
  struct file_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const file_time&) const = default;
  };
  struct file_identity {
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    file_time modified;
    file_time changed;        // the inode's change time (st_ctim)
    std::uint64_t links = 0;  // its names (st_nlink)
    bool operator==(const file_identity&) const = default;
    template <typename stat_info>
    static file_identity of(const stat_info& info) {
      return {
          static_cast<std::int64_t>(info.st_size),     static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),     {info.st_mtim.tv_sec, info.st_mtim.tv_nsec},
          {info.st_ctim.tv_sec, info.st_ctim.tv_nsec}, static_cast<std::uint64_t>(info.st_nlink)};
    }
  };
  file_identity opened_;
  bool changed_ = false;
  std::string changed_reason_;
  // Set once a whole walk (for_each_slot, for_each_slot_in_parts) has read and checked every data
  // page: a record read (locate_record) of a 6.x file then reads only the record's slot.
  bool data_pages_checked_ = false;
  // Set while a damaged file is opened for recovery (open_damaged): what its open passed over.
  std::vector<std::string>* notes_ = nullptr;
  file_definition definition_;
  int version_ = 0;
  std::uint16_t page_size_ = 0;
  std::uint16_t record_length_ = 0;
  std::uint16_t physical_record_length_ = 0;
  std::uint32_t page_count_ = 0;
  std::uint32_t physical_pages_ = 0;
  std::uint16_t file_flags_ = 0;
  int reserved_pointers_ = 0;
  int data_offset_ = 0;
  int slots_per_page_ = 0;
  std::vector<int> dup_offsets_;
  // The root page reference of each key, as stored (+0x00 of its first segment specification).
  std::vector<std::uint32_t> root_refs_;
  // 6.x: physical page and type of each logical page (index = logical page).
  std::vector<std::uint32_t> pat_physical_;
  std::vector<std::uint8_t> pat_type_;
  // 6.x: logical page of each entry of definition_.acs.
  std::vector<std::uint32_t> acs_pages_;
  // 5.x: addresses of deleted slots, sorted.
  std::vector<std::uint32_t> deleted_;
};

}  // namespace btrieve
