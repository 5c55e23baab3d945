// Read-ahead of the pages of a key path walk, on threads of their own.
//
// Why threads: a key path over records that stand in no particular physical order reads one far
// page per record, and a far page is read with pread (file.cc, page_cache), which costs a couple of
// microseconds of kernel time each, about as long as a caller spends on a record. The walk knows
// which pages come next (the key index gives the address of every rank), so other threads can do
// those reads while the caller works on the records before them; the caller then takes a page that
// is already in memory, where it lies, without a copy.
//
// The threads read the pages of ranks first_rank, first_rank + 1, ... of one key path, each rank
// taken by whichever thread is free, into a ring of a fixed number of page buffers (rank r in slot
// r % slots). They stop at the end of the path, on a failed read (the caller then reads that page
// itself and reports what is wrong), or when the object is destroyed (the destructor stops and
// joins them).
//
// Invariants (producers: the threads; one consumer: the caller's thread):
// - The threads touch nothing but the ring, their page source and the list of pages, which no one
//   changes while they run.
// - released_ is the rank the caller is at: the slots of ranks before it are free. A thread writes
//   the slot of rank r only once r < released_ + slots (the caller has left rank r - slots) and the
//   slot's previous rank has been published (no other thread still writes it), and publishes it by
//   storing r + 1 into the slot's tag with release.
// - The caller takes the slot of rank r only while its tag says r + 1 (acquire) and released_ is r,
//   so no thread writes it while the caller reads it; it stays valid until the caller asks for a
//   later rank.
// - Every published slot of a rank the caller has not passed holds the whole page (with offsets:
//   the rank's bytes of it) as the file holds it (a thread that finds the caller past its rank
//   publishes the slot without reading; ranks asked for never go down, so that slot is never
//   taken), unless its tag is marked as left to the caller: then the caller takes nothing from it
//   and reads that rank itself.
// - The caller never waits long: a rank no thread has taken yet, or one a thread has been reading
//   for about the time of a read, it reads itself; threads ahead by the whole ring sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "btrieve/page_source.h"

namespace btrieve {

// Threads: one caller thread constructs it, calls find() and destroys it; its own threads touch
// only the ring (the invariants above).
class read_ahead {
 public:
  // pages: the physical page of each rank of the path (UINT32_MAX: none to read). source: the
  // file's pages (page_source::another), which the object's threads read at once. Starts up to
  // `threads` threads; where the system gives none, find() finds nothing and the caller reads every
  // page itself. With offsets (one per rank, as long as pages), only `length` bytes of each page
  // are read, from the rank's offset in it: the record's slot, where the caller needs no more of
  // the page. With share, a thread that finds a rank barely ahead of the caller (which would be
  // there before the read is done) leaves it to the caller and goes on: find() then gives nullptr
  // for it at once, and the caller reads it itself; without, every rank is read by a thread unless
  // the caller has passed it. Throws std::bad_alloc, before any thread starts, when there is no
  // memory for the ring; the caller then walks without a read-ahead.
  read_ahead(std::unique_ptr<page_source> source, std::uint32_t page_size,
             std::shared_ptr<const std::vector<std::uint32_t>> pages, std::size_t first_rank,
             std::size_t threads, std::size_t slots,
             std::shared_ptr<const std::vector<std::uint16_t>> offsets = nullptr,
             std::uint32_t length = 0, bool share = false);
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  // The caller is at rank (ranks asked for never go down): frees the slots of the ranks before it
  // and returns the page of rank (with offsets: the bytes read from it), with *page its physical
  // page number, when a thread has read it;
  // the bytes stay valid until a later rank is asked for. nullptr when no thread has got there
  // yet, unless wait is set: then it waits for the threads, and gives nullptr only when they have
  // stopped before reading that rank.
  const std::uint8_t* find(std::size_t rank, std::uint32_t* page, bool wait = false);

  std::size_t threads() const { return threads_.size(); }

 private:
  void run();
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  std::unique_ptr<page_source> source_;
  bool share_;  // ranks barely ahead of the caller are left to it
  std::uint32_t page_size_;
  std::shared_ptr<const std::vector<std::uint32_t>> pages_;
  std::shared_ptr<const std::vector<std::uint16_t>> offsets_;  // none: whole pages
  std::uint32_t length_;                                       // bytes read a rank
  std::size_t first_rank_;
  std::size_t slots_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> tags_;  // per slot: its rank + 1 once published
  std::unique_ptr<std::uint8_t[]> buffers_;             // slots_ pages
  // Each counter on a cache line of its own: the threads write next_rank_ and the caller
  // released_ for every rank, and on one line each write would take the line from the other.
  alignas(64) std::atomic<std::uint64_t> next_rank_;  // the next rank a thread takes
  alignas(64) std::atomic<std::uint64_t> released_;   // the rank the caller is at
  alignas(64) std::atomic<std::size_t> running_{0};   // threads not yet ended
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace btrieve
