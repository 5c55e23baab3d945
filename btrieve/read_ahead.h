// Read-ahead of the pages of a key path walk, on a thread of its own.
//
// Why a thread: a key path over records that stand in no particular physical order reads one far
// page per record, and a far page is read with pread (file.cc, page_cache), which costs a couple of
// microseconds of kernel time each. The walk knows which pages come next (the key index gives the
// address of every rank), so a second thread can do those reads while the caller works on the
// records before them; the caller then only copies a page that is already in memory.
//
// The thread reads the pages of ranks first_rank, first_rank + stride, ... of one key path, in
// rank order (several objects with the same stride and first ranks in a row share a walk, so that
// several reads are under way at once), into a ring of a fixed number of page buffers, and stops
// when the ring is full until the caller frees a slot, at the end of the path, on a failed read, or
// when the object is destroyed (the destructor stops and joins it).
//
// Invariants (single producer: the thread; single consumer: the caller's thread):
// - The thread touches nothing but the ring, its own copy of the descriptor and the list of
//   pages, which no one changes while it runs.
// - head_ counts the entries written, tail_ the entries freed; both only grow. The thread writes
//   entry h only while h - tail_ < slots (when the ring is full it sleeps until half of it is
//   free), and publishes it by storing head_ = h + 1 with release. The caller reads entry t only
//   while t < head_ (acquire on head_), and frees it by storing tail_ after it is done with the
//   bytes, which the thread loads before it writes the slot again. So no page is read from a
//   slot the thread may still be writing, and no slot is written while it is read.
// - Every entry holds a whole page as the file holds it: a page that cannot be read whole ends
//   the read-ahead, and the caller reads that page itself (and reports any error then).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace btrieve {

class read_ahead {
 public:
  // pages: the physical page of each rank of the path (UINT32_MAX: none to read). fd: a
  // descriptor of the file the object takes over (it closes it). stride: the distance of the
  // ranks it reads (at least 1). Starts the thread.
  read_ahead(int fd, std::uint32_t page_size,
             std::shared_ptr<const std::vector<std::uint32_t>> pages, std::size_t first_rank,
             std::size_t stride, std::size_t slots);
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  // The page of the record at rank, once the thread has read it: *page its physical page number
  // and the bytes, valid until release(). Entries of ranks before it are freed. nullptr when
  // the thread has not got there (the caller reads the page itself). Ranks asked for ascend and
  // are ranks this object reads (first_rank plus a multiple of stride).
  const std::uint8_t* find(std::size_t rank, std::uint32_t* page);
  // Frees the entries up to the one find() returned (or passed over), so the thread can go on.
  void release();

 private:
  struct entry {
    std::size_t rank = 0;
    std::uint32_t page = 0;
  };
  void run(std::size_t first_rank);

  int fd_;
  std::uint32_t page_size_;
  std::size_t stride_;
  std::shared_ptr<const std::vector<std::uint32_t>> pages_;
  std::size_t slots_;
  std::vector<entry> entries_;
  std::unique_ptr<std::uint8_t[]> buffers_;  // slots_ pages
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::uint64_t next_tail_ = 0;  // the caller's: entries it is done with after release()
  // The rank the caller asks for next: the thread skips the pages of ranks before it.
  std::atomic<std::size_t> wanted_{0};
  // Set by the thread while it sleeps on a full ring; wake_ is changed (and notified) when the
  // caller has freed half the ring then, and on stop.
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace btrieve
