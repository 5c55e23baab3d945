// Test support: page sources (btrieve/page_source.h) the engine's tests hand in.
//
// memory_file is a file held in memory as the system holds an open file: its bytes and what fstat
// would say of it (size, device and inode, modification and change time, names), changed by the
// test while the engine reads it, from any thread, without touching the disk. Its times are counted
// by a clock of its own, moved by each change, never the machine's.
//
// counting_opener reads the real file through its descriptor and calls the test before every read
// of its pages, so that a test can act at the n-th read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "btrieve/page_source.h"

namespace btrieve::testing {

// Called before the n-th read (counted from 1 over every source of a file), on the thread that
// reads.
using read_hook = std::function<void(long n)>;

// Threads: every member may be called from any thread.
class memory_file : public std::enable_shared_from_this<memory_file> {
 public:
  static std::shared_ptr<memory_file> make(std::vector<std::uint8_t> bytes);
  // The bytes of the file at path (none when it cannot be read), as the test's starting point.
  static std::shared_ptr<memory_file> copy_of(const std::string& path);

  // The hook before each read (none: nullptr); set it while nothing reads.
  void on_read(read_hook before) { before_ = std::move(before); }
  long reads() const { return reads_.load(); }
  // Reads fail with EIO from the n-th on (0: none fail).
  void fail_reads_from(long n) { fail_from_.store(n); }

  // The changes, each moving the change time as the system's would.
  // Cut shorter, or grown with zero bytes; the modification time moves.
  void truncate(std::size_t size);
  // Written over in place with other bytes, as cp does; with keep_time its modification time is
  // put back as it was, so that only the change time tells.
  void write_in_place(std::vector<std::uint8_t> bytes, bool keep_time);
  // Only its modification time moves.
  void touch();
  // Another file is renamed over its name: the open file loses that name and reads on as it was.
  void lose_name();

  // A source of its pages; another() gives more of the same file.
  std::unique_ptr<page_source> pages();

 private:
  explicit memory_file(std::vector<std::uint8_t> bytes);
  friend class memory_pages;

  file_time tick();  // the next moment of the file's clock; under the lock

  mutable std::mutex lock_;
  std::vector<std::uint8_t> bytes_;
  file_identity identity_;
  std::int64_t clock_ = 1;
  read_hook before_;
  std::atomic<long> reads_{0};
  std::atomic<long> fail_from_{0};
};

// Every name opens the one file in memory.
page_opener memory_opener(std::shared_ptr<memory_file> file);

// The real files' pages, read through their descriptors, with before called before every read
// (counted over every file the opener opens).
page_opener counting_opener(read_hook before);

}  // namespace btrieve::testing
