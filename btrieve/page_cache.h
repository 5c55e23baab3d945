// The pages of a file, read from its page source (page_source.h) into a fixed number of page
// buffers, direct-mapped by physical page number. A pointer it returns stays valid until the next
// call of get() or get_part().
//
// The file is read, never mapped: a mapped file that someone cuts shorter while it is read ends
// the process with SIGBUS at the first touch of a page past the new end, whereas a read only
// comes back short, which is reported as a damaged file (status 2). Reads into buffers that stay
// in the processor's cache also cost less than faults on a mapping and its releases.
//
// A miss shortly after the previous one is a walk forward (the key index build, a key path that
// follows the file): a run of the pages after it is read at once, so that such a walk makes one
// read per run. A page far from the one before (a key path over records that stand in no
// particular order) is read alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "btrieve/page_source.h"
#include "btrieve/status.h"

namespace btrieve {

// Threads: a page cache serves one thread at a time.
class page_cache {
 public:
  // pages: the file's physical pages; cached_pages: the number of page buffers; run_pages: the
  // longest run read at once.
  page_cache(std::unique_ptr<page_source> source, std::uint32_t page_size, std::uint32_t pages,
             std::size_t cached_pages, std::size_t run_pages);

  page_source& source() { return *source_; }

  // Physical page `page`: *bytes points at it. Status 2 when it lies beyond the file's pages or
  // cannot be read whole.
  int get(std::uint32_t page, const std::uint8_t** bytes, error* err);

  // Bytes [offset, offset + length) of physical page `page` (within the page), for a caller that
  // needs no more of it: *bytes points at them, valid until the next call. They come from the page
  // where it is held or lent; otherwise, unless the miss continues a walk forward (a run is read
  // then, as get() would), they are read alone into a buffer of their own, which spares copying
  // the rest of the page: a key path over records that stand in no particular order makes one such
  // read per record.
  int get_part(std::uint32_t page, std::size_t offset, std::size_t length,
               const std::uint8_t** bytes, error* err);

  // Reads from now on (true) or no more (false) are scattered over the file, a page here and
  // there: each miss reads its page alone, and the source is told (page_source::read_scattered).
  void read_scattered(bool scattered);

  // Reads of physical page `page` take `bytes` (which the lender keeps valid) until the next lend;
  // UINT32_MAX lends nothing. With a length, bytes are only the page's bytes [offset, offset +
  // length), which serve get_part() of them and nothing else.
  void lend(std::uint32_t page, const std::uint8_t* bytes, std::size_t offset = 0,
            std::size_t length = 0);

 private:
  // Reads want bytes at offset into target, at least need of them (a short read past that
  // ends the read early); *got, when given, says how many came.
  int read_at(std::uint8_t* target, std::size_t want, std::uint64_t offset, std::size_t need,
              std::uint32_t page, error* err, std::size_t* got = nullptr);
  int read_pages(std::uint32_t page, const std::uint8_t** bytes, error* err);
  int beyond_the_end(std::uint32_t page, error* err) const;

  std::unique_ptr<page_source> source_;
  std::uint32_t page_size_;
  std::uint32_t pages_;
  std::size_t run_pages_;
  std::vector<std::uint32_t> tags_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t last_miss_ = UINT32_MAX - 1;
  bool scattered_ = false;
  std::uint32_t lent_page_ = UINT32_MAX;
  const std::uint8_t* lent_bytes_ = nullptr;
  std::size_t lent_offset_ = 0;
  std::size_t lent_length_ = 0;  // 0: the whole page
  // The bytes get_part read alone: which page, from where, how many.
  std::vector<std::uint8_t> part_;
  std::uint32_t part_page_ = UINT32_MAX;
  std::size_t part_offset_ = 0;
  std::size_t part_length_ = 0;
};

}  // namespace btrieve
