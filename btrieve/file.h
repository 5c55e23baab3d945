// One Btrieve 5.x or 6.x record file, opened read-only: its definition, its records in physical
// order, and the raw slots a key index is built from.
//
// Pages are read from a page source, the file's descriptor (pread) unless the opener is given
// another, into a cache of 256 pages (page_cache.h); the file is never mapped, so a file cut
// shorter under the reader gives short reads, never a fault. Nothing else of the file is kept in
// memory except the 6.x page allocation table (5 bytes per logical page) and the 5.x list of
// deleted slots.
//
// A file that changes while it is open (someone cuts it shorter, grows it, or writes it anew in
// place as cp over it does) reads as damaged from the moment that is seen: every reading operation
// then returns status 2 with a reason that says so. The file's size, device and inode,
// modification time and change time as the page source gives them at open (fstat, for the file's
// descriptor) are compared when the open ends or fails, before and after every whole-file walk
// (for_each_slot, for_each_slot_in_parts, for_each_record), whenever a read fails, and when a
// caller asks (check_unchanged). A file renamed over the open one leaves it as it was: the reader
// keeps reading the file it opened.
//
// Memory shortage: an allocation that fails inside the reader (at open, in a walk, in a job on
// another thread of for_each_slot_in_parts) throws std::bad_alloc out of the operation, on the
// caller's thread; the file stays as it was before the operation and may be used again.
//
// The file's parts: its page source (page_source.h) and page cache (page_cache.h), its control
// record (control_record.h), read into its layout, and the slots and address walks of its data
// pages (file_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/file_layout.h"
#include "btrieve/page_source.h"
#include "btrieve/record_source.h"
#include "btrieve/status.h"

namespace btrieve {

class page_cache;

// Threads: one thread at a time calls a file; for_each_slot_in_parts runs its parts on threads of
// its own, each reading through a page cache of its own, and returns once they have ended.
class file : public record_source {
 public:
  // Opens the file read-only and reads its control record; nullptr on failure with err filled:
  // 12 when the file does not exist, 30 when it is not a Btrieve file or a variant this reader
  // does not read, 2 when it is damaged.
  // The pages are read from the file's descriptor, or from what open_pages gives for the path.
  static std::unique_ptr<file> open(const std::string& path, error* err,
                                    page_access access = page_access::streamed,
                                    const page_opener& open_pages = {});
  // The same, the pages read from a source already open (path only names the file).
  static std::unique_ptr<file> open(std::unique_ptr<page_source> pages, const std::string& path,
                                    error* err, page_access access = page_access::streamed);
  // Opens a damaged file to get out what can be read (recover.cc): a file cut short is read to its
  // last whole page, a 5.x file marked as needing recovery is read, page counts are taken as far
  // as the file holds pages, page allocation table entries that cannot be right leave their pages
  // unread and a broken deleted-record chain is followed as far as it goes; each of these is
  // added to *notes. What the engine cannot read at all (the control record, the keys) still
  // fails.
  static std::unique_ptr<file> open_damaged(const std::string& path, error* err,
                                            std::vector<std::string>* notes,
                                            const page_opener& open_pages = {});
  ~file() override;
  file(const file&) = delete;

  // The page buffers a file holds, whatever its size.
  static constexpr std::size_t cached_pages = 256;
  file& operator=(const file&) = delete;

  const file_definition& definition() const override { return layout_.definition; }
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
  std::uint16_t physical_record_length() const { return layout_.physical_record_length; }
  std::uint32_t page_count() const { return layout_.page_count; }  // 5.x physical, 6.x logical
  std::uint16_t file_flags() const { return layout_.file_flags; }
  // Duplicate pointer pairs in each slot beyond those of the keys with linked duplicates.
  int reserved_duplicate_pointers() const { return layout_.reserved_pointers; }
  // Offset of the key's duplicate pointer pair in the slot, or -1 when it has none.
  int duplicate_pointer_offset(int key) const override { return layout_.dup_offsets[key]; }
  // An upper bound of the records the file can hold: its physical pages times the slots a page.
  std::uint64_t slot_capacity() const {
    return static_cast<std::uint64_t>(layout_.physical_pages) *
           static_cast<std::uint64_t>(layout_.slots_per_page);
  }
  std::uint64_t record_capacity() const override { return slot_capacity(); }
  // Offset of the record data within a slot (2 in 6.x, after the usage count).
  int data_offset() const override { return layout_.data_offset; }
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
  // The whole slot of the record at address (record_at reads it the same way), valid until the
  // next read of the file; for the duplicate pointers beyond the record's bytes.
  int slot_of(std::uint32_t address, const std::uint8_t** slot, error* err) {
    return settled(locate_record(address, slot, err), err);
  }
  // A hint that the record at an address is read soon: what locating it reads from memory is
  // fetched into the processor's cache meanwhile. Reads nothing of the file.
  void expect_record(std::uint32_t address) const override;
  // Another source of the file's pages, for another thread (page_source::another), or nullptr.
  std::unique_ptr<page_source> another_source() const;
  // Gives the system's cache of the file's pages before a physical page back to the system
  // (page_source::forget_before; posix_fadvise, POSIX_FADV_DONTNEED, for the file's descriptor),
  // so that the memory goes to other work; reads of those pages afterwards come from the device
  // again.
  void drop_pages_before(std::uint32_t physical) const;
  // Asks the system to read a physical page into its cache soon, without waiting for it
  // (page_source::will_need; posix_fadvise, POSIX_FADV_WILLNEED): the read is in flight while the
  // caller works on.
  void will_need_page(std::uint32_t physical) const;
  // How much of the file the system holds in memory: of `samples` pages spread evenly over the
  // file, those a read that must not wait for the device (page_source::read_if_held; preadv2 with
  // RWF_NOWAIT) gets at once. Reads nothing from the device and nothing into the page cache; 0
  // where the system cannot tell.
  std::uint32_t pages_in_memory(std::uint32_t samples) const;
  // Lends the page cache physical page `physical` read elsewhere: reads of that page take `bytes`,
  // which the lender keeps valid, until the next lend; physical UINT32_MAX ends the loan.
  void lend_page(std::uint32_t physical, const std::uint8_t* bytes);
  // Whether a record read reads only the record's slot (a 6.x file whose data pages a whole walk
  // has checked): a read-ahead then need read no more, and lends the slot.
  bool reads_slots_alone() const { return layout_.version == 6 && data_pages_checked_; }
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
  file();
  static std::unique_ptr<file> open_with(std::unique_ptr<page_source> pages,
                                         const std::string& path, error* err, page_access access,
                                         std::vector<std::string>* notes);
  // Reads the control record and what it leads to from pages, which the file's page cache takes
  // over once the page size is known.
  int load(std::unique_ptr<page_source>& pages, page_access access, std::vector<std::string>* notes,
           error* err);
  // The operations behind the public ones of the same name, which first refuse a changed file
  // and afterwards look at the file again when a read failed.
  int read_record_unchecked(std::uint32_t address, std::vector<std::uint8_t>* out, error* err);
  int record_at_unchecked(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                          const std::uint8_t** data, std::size_t* length, error* err);
  int index_page_unchecked(int key, std::uint32_t page, const std::uint8_t** bytes, error* err);
  // Status 2 with the reason the file changed.
  int changed(error* err) const;
  // status, after a failed read (2, or 43 for a record whose page could not be read) has had the
  // file looked at: a file that changed gives 2 and that reason in place of the read's.
  int settled(int status, error* err);
  // Status 2 unless a whole walk found as many records as the control record states.
  int check_record_count(std::uint64_t found, error* err) const;
  // The slot of the record at an address, in its page or, read alone, in a buffer of the page
  // cache (valid until the next page read).
  int locate_record(std::uint32_t address, const std::uint8_t** slot, error* err);

  std::string path_;
  // The file's own page cache, read on the calling thread; a walk in parts reads each part but
  // the first through a cache of its own, on the part's thread.
  std::unique_ptr<page_cache> cache_;
  // The file's page source (the cache's, once it has one), for what the file is now.
  page_source* source_ = nullptr;
  // The file as its page source gave it at open, and whether it has been seen to differ since.
  file_identity opened_;
  bool changed_ = false;
  std::string changed_reason_;
  // Set once a whole walk (for_each_slot, for_each_slot_in_parts) has read and checked every data
  // page: a record read (locate_record) of a 6.x file then reads only the record's slot.
  bool data_pages_checked_ = false;
  file_layout layout_;
};

}  // namespace btrieve
