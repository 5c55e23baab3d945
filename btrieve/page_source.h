// What a Btrieve file's pages are read from (file.h reads every page through one): the file's
// descriptor, read with pread, unless the opener is given another source. Tests hand in sources of
// their own that fail, shrink or change, without touching the disk.
//
// A source also says what the file is now (file_identity: size, device and inode, modification and
// change time, names), which the reader compares with what it was at open to tell a file that
// changed under it, and gives further sources of the same open file for other threads: a part of a
// walk in parts, a read-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "btrieve/status.h"

namespace btrieve {

// The file as fstat gives it.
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
};

// Threads: read may be called on several threads at once (as pread may); identity and another on
// one thread at a time.
class page_source {
 public:
  virtual ~page_source() = default;

  // Reads up to `length` bytes at `offset` into target; *got says how many came, fewer than asked
  // only at the end of the file or on a failure. 0, or the errno value of the failure.
  virtual int read(std::uint8_t* target, std::size_t length, std::uint64_t offset,
                   std::size_t* got) = 0;
  // What the file is now; 0, or the errno value of the failure.
  virtual int identity(file_identity* now) = 0;
  // Another source of the same open file, for another thread; nullptr when none can be had.
  virtual std::unique_ptr<page_source> another() = 0;

  // Hints about the system's cache of the file, which a source without one passes over.
  // The bytes before `end` are not read again soon: their memory may go to other work.
  virtual void forget_before(std::uint64_t end) { (void)end; }
  // The bytes [offset, offset + length) are read soon: their reading may begin now.
  virtual void will_need(std::uint64_t offset, std::size_t length) {
    (void)offset;
    (void)length;
  }
  // The reads from now on are scattered over the file (true) or back to the usual (false): while
  // scattered, the system reads no more than each read asks, where it would otherwise read ahead
  // of it on the guess that a walk forward begins there.
  virtual void read_scattered(bool scattered) { (void)scattered; }
  // Reads up to `length` bytes at `offset` into target only if that needs no wait for the device;
  // whether any came. False where that cannot be told.
  virtual bool read_if_held(std::uint8_t* target, std::size_t length, std::uint64_t offset) {
    (void)target;
    (void)length;
    (void)offset;
    return false;
  }
};

// Opens a regular file read-only, never blocking: nullptr on failure with err filled (12 when the
// file does not exist, 11 for an empty name, 30 when it is no regular file, 2 otherwise).
std::unique_ptr<page_source> open_file_pages(const std::string& path, error* err);

// Opens the pages of a file by its name, as open_file_pages does unless it is given another way.
using page_opener = std::function<std::unique_ptr<page_source>(const std::string&, error*)>;

}  // namespace btrieve
