/*
 * Serves pages, or parts of pages, of a page_source through a cache in which page p can only
 * occupy slot p % tags_.size(). A page lent by the caller is tried first, then the cache, then the
 * source. get and get_part share last_miss_, which tells a forward walk from scattered access and
 * so decides how much is read. The pointers handed out lead into the lent bytes, buffer_ or part_,
 * so a later call may overwrite what they point to.
 */
#include "btrieve/page_cache.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace btrieve {

namespace {

std::string page_text(std::uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

// cached_pages must not be 0, since slots are found by a remainder. A tag of UINT32_MAX marks an
// empty slot; no valid page has that number, as pages are below pages_.
page_cache::page_cache(std::unique_ptr<page_source> source, std::uint32_t page_size,
                       std::uint32_t pages, std::size_t cached_pages, std::size_t run_pages)
    : source_(std::move(source)),
      page_size_(page_size),
      pages_(pages),
      run_pages_(std::max<std::size_t>(1, std::min(run_pages, cached_pages))),
      tags_(cached_pages, UINT32_MAX),
      buffer_(cached_pages * page_size),
      part_(page_size) {}

// Keeps the pointer without copying, so the bytes must stay valid while lent. Length 0 lends the
// whole page; otherwise bytes points at the part that starts at offset.
void page_cache::lend(std::uint32_t page, const std::uint8_t* bytes, std::size_t offset,
                      std::size_t length) {
  lent_page_ = page;
  lent_bytes_ = bytes;
  lent_offset_ = offset;
  lent_length_ = length;
}

int page_cache::beyond_the_end(std::uint32_t page, error* err) const {
  return fail(
      err, status_io_error,
      page_text(page) + " lies beyond the end of the file (" + std::to_string(pages_) + " pages)");
}

int page_cache::get(std::uint32_t page, const std::uint8_t** bytes, error* err) {
  if (page >= pages_) return beyond_the_end(page, err);
  if (page == lent_page_ && lent_length_ == 0) {
    *bytes = lent_bytes_;
    return status_ok;
  }
  return read_pages(page, bytes, err);
}

int page_cache::get_part(std::uint32_t page, std::size_t offset, std::size_t length,
                         const std::uint8_t** bytes, error* err) {
  if (page >= pages_ || offset + length > page_size_) return beyond_the_end(page, err);
  if (page == lent_page_) {
    if (lent_length_ == 0) {
      *bytes = lent_bytes_ + offset;
      return status_ok;
    }
    if (offset == lent_offset_ && length <= lent_length_) {
      *bytes = lent_bytes_;
      return status_ok;
    }
  }
  const std::size_t slot = page % tags_.size();
  // Reads the whole page if it is cached or follows the last miss closely. With run_pages_ 8 and
  // last_miss_ 100, uncached pages 101 to 108 go this way, while 99 or 109 has only its part read.
  if (tags_[slot] == page || (page > last_miss_ && page - last_miss_ <= run_pages_)) {
    if (int s = read_pages(page, bytes, err)) return s;
    *bytes += offset;
    return status_ok;
  }
  if (part_page_ != page || part_offset_ != offset || part_length_ < length) {
    // Cleared before the read, so that a failure does not leave part_ claimed for bytes it no
    // longer holds.
    part_page_ = UINT32_MAX;
    last_miss_ = page;
    // The 64-bit product matters: page 1048576 of 4096 bytes starts at 4 GiB, beyond 32 bits.
    if (int s = read_at(part_.data(), length, std::uint64_t{page} * page_size_ + offset, length,
                        page, err)) {
      return s;
    }
    part_page_ = page;
    part_offset_ = offset;
    part_length_ = length;
  }
  *bytes = part_.data();
  return status_ok;
}

void page_cache::read_scattered(bool scattered) {
  scattered_ = scattered;
  source_->read_scattered(scattered);
}

int page_cache::read_at(std::uint8_t* target, std::size_t want, std::uint64_t offset,
                        std::size_t need, std::uint32_t page, error* err, std::size_t* got) {
  std::size_t done = 0;
  const int code = source_->read(target, want, offset, &done);
  // Only a read shorter than need fails; an error code that comes with enough bytes is ignored.
  if (done < need) {
    return fail(err, status_io_error,
                "cannot read " + page_text(page) +
                    (code != 0 ? std::string(": ") + std::strerror(code) : ": file ends"));
  }
  if (got != nullptr) *got = done;
  return status_ok;
}

int page_cache::read_pages(std::uint32_t page, const std::uint8_t** bytes, error* err) {
  const std::size_t cache_pages = tags_.size();
  const std::size_t slot = page % cache_pages;
  std::uint8_t* target = buffer_.data() + slot * page_size_;
  if (tags_[slot] != page) {
    // A miss shortly after the previous one is a walk forward (over pages of other kinds in
    // between): read a run of pages at once into the slots that follow (they are contiguous up
    // to the end of the buffer).
    std::size_t run = 1;
    if (!scattered_ && page > last_miss_ && page - last_miss_ <= run_pages_) {
      // Slot 60 of 64 leaves room for 4 pages, so a run of 8 is cut to 4 there.
      run = std::min<std::size_t>({run_pages_, cache_pages - slot, pages_ - page});
    }
    // Set to the run's last page, so that the miss right after the run continues the walk.
    last_miss_ = page + static_cast<std::uint32_t>(run) - 1;
    // The read overwrites these slots, so their old tags must go first, even if it fails.
    for (std::size_t i = 0; i < run; ++i) tags_[slot + i] = UINT32_MAX;
    // A short read after the page asked for ends the run early.
    std::size_t done = 0;
    if (int s = read_at(target, run * page_size_, std::uint64_t{page} * page_size_, page_size_,
                        page, err, &done)) {
      return s;
    }
    // Only whole pages are tagged: 10000 bytes read in pages of 4096 make 2.
    for (std::size_t i = 0; i < done / page_size_; ++i) {
      tags_[slot + i] = page + static_cast<std::uint32_t>(i);
    }
  }
  *bytes = target;
  return status_ok;
}

}  // namespace btrieve
