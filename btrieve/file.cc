#include "btrieve/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "btrieve/bytes.h"
#include "btrieve/descriptor.h"
#include "btrieve/layout.h"
#include "btrieve/parallel.h"

namespace btrieve {

namespace {

using namespace layout;

constexpr std::uint32_t max_variable_fragments = 65536;
constexpr std::size_t max_record_size = 16u << 20;
constexpr std::size_t cache_pages = 256;
// The longest run of pages read at once: the cached form's, and the streamed form's (a walk in file
// order then makes one system call per 64 pages).
constexpr std::size_t pages_per_read = 16;
constexpr std::size_t stream_pages = 64;
// Files of at least this many pages are walked in parts at once (walk_parts).
constexpr std::uint32_t parallel_pages = 4096;

std::atomic<void (*)()> page_read_hook{nullptr};

std::string page_text(std::uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

// The pages of the file, read with pread into a fixed number of page buffers, direct-mapped by
// physical page number. A pointer it returns stays valid until the next call of get().
//
// The file is read, never mapped: a mapped file that someone cuts shorter while it is read ends
// the process with SIGBUS at the first touch of a page past the new end, whereas a read only
// comes back short, which is reported as a damaged file (status 2). Reads into buffers that stay
// in the processor's cache also cost less than faults on a mapping and its releases.
//
// A miss shortly after the previous one is a walk forward (the key index build, a key path that
// follows the file): a run of the pages after it is read at once, so that such a walk makes one
// system call per run. A page far from the one before (a key path over records that stand in no
// particular order) is read alone.
class page_cache {
 public:
  // cached_pages: the number of page buffers; run_pages: the longest run read at once.
  page_cache(unique_descriptor fd, std::uint32_t page_size, std::uint32_t pages,
             std::size_t cached_pages, std::size_t run_pages)
      : fd_(std::move(fd)),
        page_size_(page_size),
        pages_(pages),
        run_pages_(std::max<std::size_t>(1, std::min(run_pages, cached_pages))),
        tags_(cached_pages, UINT32_MAX),
        buffer_(cached_pages * page_size) {}

  int descriptor() const { return fd_.get(); }

  // Reads of physical page `page` take `bytes` (which the lender keeps valid) until the next lend;
  // UINT32_MAX lends nothing. With a length, bytes are only the page's bytes [offset, offset +
  // length), which serve get_part() of them and nothing else.
  void lend(std::uint32_t page, const std::uint8_t* bytes, std::size_t offset = 0,
            std::size_t length = 0) {
    lent_page_ = page;
    lent_bytes_ = bytes;
    lent_offset_ = offset;
    lent_length_ = length;
  }

  int get(std::uint32_t page, const std::uint8_t** bytes, error* err) {
    if (page >= pages_) {
      return fail(err, status_io_error,
                  page_text(page) + " lies beyond the end of the file (" + std::to_string(pages_) +
                      " pages)");
    }
    if (page == lent_page_ && lent_length_ == 0) {
      *bytes = lent_bytes_;
      return status_ok;
    }
    return read_pages(page, bytes, err);
  }

  // Bytes [offset, offset + length) of physical page `page` (within the page), for a caller that
  // needs no more of it: *bytes points at them, valid until the next call. They come from the page
  // where it is held or lent; otherwise, unless the miss continues a walk forward (a run is read
  // then, as get() would), they are read alone into a buffer of their own, which spares copying
  // the rest of the page: a key path over records that stand in no particular order makes one such
  // read per record.
  int get_part(std::uint32_t page, std::size_t offset, std::size_t length,
               const std::uint8_t** bytes, error* err) {
    if (page >= pages_ || offset + length > page_size_) {
      return fail(err, status_io_error,
                  page_text(page) + " lies beyond the end of the file (" + std::to_string(pages_) +
                      " pages)");
    }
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
    if (tags_[slot] == page || (page > last_miss_ && page - last_miss_ <= run_pages_)) {
      if (int s = read_pages(page, bytes, err)) return s;
      *bytes += offset;
      return status_ok;
    }
    if (part_page_ != page || part_offset_ != offset || part_length_ < length) {
      part_page_ = UINT32_MAX;
      last_miss_ = page;
      if (int s = read_at(part_.data(), length, static_cast<off_t>(page) * page_size_ + offset,
                          length, page, err)) {
        return s;
      }
      part_page_ = page;
      part_offset_ = offset;
      part_length_ = length;
    }
    *bytes = part_.data();
    return status_ok;
  }

 private:
  // Reads want bytes at offset into target, at least need of them (a short read past that
  // ends the read early); *got, when given, says how many came.
  int read_at(std::uint8_t* target, std::size_t want, off_t offset, std::size_t need,
              std::uint32_t page, error* err, std::size_t* got = nullptr) {
    std::size_t done = 0;
    before_page_read();
    while (done < want) {
      const ssize_t n =
          ::pread(fd_.get(), target + done, want - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (done >= need) break;
        return fail(err, status_io_error,
                    "cannot read " + page_text(page) +
                        (n < 0 ? std::string(": ") + std::strerror(errno) : ": file ends"));
      }
      done += static_cast<std::size_t>(n);
    }
    if (got != nullptr) *got = done;
    return status_ok;
  }

  int read_pages(std::uint32_t page, const std::uint8_t** bytes, error* err) {
    const std::size_t cache_pages = tags_.size();
    const std::size_t slot = page % cache_pages;
    std::uint8_t* target = buffer_.data() + slot * page_size_;
    if (tags_[slot] != page) {
      // A miss shortly after the previous one is a walk forward (over pages of other kinds in
      // between): read a run of pages at once into the slots that follow (they are contiguous up
      // to the end of the buffer).
      std::size_t run = 1;
      if (page > last_miss_ && page - last_miss_ <= run_pages_) {
        run = std::min<std::size_t>({run_pages_, cache_pages - slot, pages_ - page});
      }
      last_miss_ = page + static_cast<std::uint32_t>(run) - 1;
      for (std::size_t i = 0; i < run; ++i) tags_[slot + i] = UINT32_MAX;
      // A short read after the page asked for ends the run early.
      std::size_t done = 0;
      if (int s = read_at(target, run * page_size_, static_cast<off_t>(page) * page_size_,
                          page_size_, page, err, &done)) {
        return s;
      }
      for (std::size_t i = 0; i < done / page_size_; ++i) {
        tags_[slot + i] = page + static_cast<std::uint32_t>(i);
      }
    }
    *bytes = target;
    return status_ok;
  }

  unique_descriptor fd_;
  std::uint32_t page_size_;
  std::uint32_t pages_;
  std::size_t run_pages_;
  std::vector<std::uint32_t> tags_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t last_miss_ = UINT32_MAX - 1;
  std::uint32_t lent_page_ = UINT32_MAX;
  const std::uint8_t* lent_bytes_ = nullptr;
  std::size_t lent_offset_ = 0;
  std::size_t lent_length_ = 0;  // 0: the whole page
  // The bytes get_part read alone: which page, from where, how many.
  std::vector<std::uint8_t> part_ = std::vector<std::uint8_t>(page_size_);
  std::uint32_t part_page_ = UINT32_MAX;
  std::size_t part_offset_ = 0;
  std::size_t part_length_ = 0;
};

file::~file() = default;

std::unique_ptr<file> file::open(const std::string& path, error* err, page_access access) {
  return open_with(path, err, access, nullptr);
}

std::unique_ptr<file> file::open_damaged(const std::string& path, error* err,
                                         std::vector<std::string>* notes) {
  return open_with(path, err, page_access::cached, notes);
}

void file::note(std::string what) {
  if (notes_ != nullptr) notes_->push_back(std::move(what));
}

std::unique_ptr<file> file::open_with(const std::string& path, error* err, page_access access,
                                      std::vector<std::string>* notes) {
  if (path.empty()) {
    fail(err, status_invalid_file_name, "empty file name");
    return nullptr;
  }
  // Reading leaves the access time alone where the owner may ask for that: a walk that reads the
  // pages out of order would otherwise have each read check whether the time is to be updated.
  // The open never blocks (a FIFO in the file's place would wait for a writer); what it opened is
  // looked at through the descriptor, so nothing can be put in its place in between.
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#ifdef O_NOATIME
  int fd = ::open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
#else
  const int fd = ::open(path.c_str(), flags);
#endif
  if (fd < 0) {
    const int code = errno;
    fail(err, code == ENOENT || code == ENOTDIR ? status_file_not_found : status_io_error,
         std::string("cannot open: ") + std::strerror(code));
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(err, status_not_btrieve, "not a regular file");
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here on the descriptor is closed on every way out, an allocation that fails included.
  unique_descriptor owned(fd);
  std::uint8_t head[page_size_unit] = {};  // the smallest page holds the whole control record head
  ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) got = 0;
  std::unique_ptr<file> f(new file());
  f->path_ = path;
  f->notes_ = notes;
  const bool v6 =
      got >= 4 && std::memcmp(head + fcr_signature, signature_v6, sizeof signature_v6) == 0;
  const bool v5 = got >= 8 && head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0 &&
                  head[fcr_zero_v5] == 0 && head[fcr_version_v5] >= version_v5_lowest &&
                  head[fcr_version_v5] <= version_v5_highest;
  if (!v5 && !v6) {
    fail(err, status_not_btrieve, "no Btrieve 5.x or 6.x file control record at the start");
    return nullptr;
  }
  f->version_ = v6 ? 6 : 5;
  if (got < fcr_head_size) {
    fail(err, status_io_error, "file ends inside its control record");
    return nullptr;
  }
  const std::uint16_t page_size = get_u16(head + fcr_page_size);
  if (page_size == 0 || page_size % page_size_unit != 0 || page_size > page_size_largest) {
    fail(err, status_not_btrieve,
         "page size " + std::to_string(page_size) + " is not a multiple of 512 up to 8192");
    return nullptr;
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size % page_size != 0 && notes != nullptr) {
    f->note("the file ends " + std::to_string(size % page_size) + " bytes into page " +
            std::to_string(size / page_size) + " (cut short?); that page is not read");
    size -= size % page_size;
  }
  if (size % page_size != 0) {
    fail(err, status_io_error,
         "file size " + std::to_string(size) + " is not a whole number of " +
             std::to_string(page_size) + "-byte pages (truncated?)");
    return nullptr;
  }
  if (size / page_size > UINT32_MAX / page_size) {
    fail(err, status_not_btrieve, "file too large for 4-byte record addresses");
    return nullptr;
  }
  f->page_size_ = page_size;
  f->physical_pages_ = static_cast<std::uint32_t>(size / page_size);
  f->opened_ = file_identity::of(info);
  f->cache_ =
      std::make_unique<page_cache>(std::move(owned), page_size, f->physical_pages_, cache_pages,
                                   access == page_access::streamed ? stream_pages : pages_per_read);
  if (f->load(err) != status_ok) return nullptr;
  f->notes_ = nullptr;
  // A file that changed while its control record was read may have given a mixed definition.
  if (f->check_unchanged(err) != status_ok) return nullptr;
  return f;
}

int file::load(error* err) {
  definition_.version = version_;
  definition_.page_size = page_size_;
  if (version_ == 6) return load_v6(err);
  if (physical_pages_ < 2) {
    return fail(err, status_io_error, "a 5.x file needs at least two pages");
  }
  const std::uint8_t* fcr = nullptr;
  if (int s = cache_->get(0, &fcr, err)) return s;
  return load_v5(fcr, err);
}

int file::load_v5(const std::uint8_t* fcr_page, error* err) {
  // The page cache may reuse the buffer, so work on a copy of the control record.
  std::vector<std::uint8_t> fcr(fcr_page, fcr_page + page_size_);
  if (get_u16(fcr.data() + fcr_accelerated) != 0) {
    return fail(err, status_not_btrieve,
                "control record flags at 0x0A are " +
                    hex_text(get_u16(fcr.data() + fcr_accelerated)) +
                    ", which this engine does not read");
  }
  if (get_u16(fcr.data() + fcr_recovery) == recovery_needed) {
    if (notes_ != nullptr) {
      note("the file is marked as needing recovery");
    } else {
      return fail(err, status_io_error, "the file is marked as needing recovery");
    }
  }
  file_flags_ = get_u16(fcr.data() + fcr_file_flags);
  const std::uint8_t marker = fcr[fcr_variable_marker];
  if (file_flags_ & file_compressed) {
    return fail(err, status_not_btrieve, "compressed records are not supported");
  }
  if ((file_flags_ & file_blank_truncation) || marker == marker_blank_truncation) {
    return fail(err, status_not_btrieve, "blank-truncated variable records are not supported");
  }
  definition_.variable = (file_flags_ & file_variable) != 0;
  if ((marker == marker_variable) != definition_.variable ||
      (marker != marker_fixed && marker != marker_variable)) {
    return fail(err, status_io_error,
                "variable-length marker " + hex_text(marker) +
                    " at 0x38 disagrees with file flags " + hex_text(file_flags_));
  }
  // The page count equals the file's pages in the files seen; more pages than the file holds
  // means it was cut short, fewer leaves pages beyond the count unread.
  page_count_ = get_hl32(fcr.data() + fcr_page_count);
  if (notes_ != nullptr && page_count_ != physical_pages_) {
    note("the control record says " + std::to_string(page_count_) + " pages, the file holds " +
         std::to_string(physical_pages_) + "; " + std::to_string(physical_pages_) + " are read");
    page_count_ = physical_pages_;
  }
  if (page_count_ > physical_pages_ || page_count_ < 2) {
    return fail(err, status_io_error,
                "control record says " + std::to_string(page_count_) + " pages, the file holds " +
                    std::to_string(physical_pages_));
  }
  data_offset_ = 0;
  reserved_pointers_ = fcr[fcr_log_key] == 1 ? 1 : 0;  // the log key's 8 bytes a slot
  if (int s = load_keys(fcr.data(), err)) return s;
  if (int s = check_layout(err)) return s;
  return load_deleted_v5(err);
}

int file::load_v6(error* err) {
  if (physical_pages_ < 4) {
    return fail(err, status_io_error, "a 6.x file needs at least four pages");
  }
  const std::uint8_t* page = nullptr;
  if (int s = cache_->get(0, &page, err)) return s;
  const std::uint32_t count0 = get_u32(page + fcr_usage_count);
  if (int s = cache_->get(1, &page, err)) return s;
  const bool copy1 = std::memcmp(page + fcr_signature, signature_v6, sizeof signature_v6) == 0;
  // Page 0 is live only when its usage count is strictly larger (or page 1 is no control
  // record at all); otherwise page 1.
  const std::uint32_t chosen = copy1 && get_u32(page + fcr_usage_count) >= count0 ? 1 : 0;
  if (int s = cache_->get(chosen, &page, err)) return s;
  std::vector<std::uint8_t> fcr(page, page + page_size_);
  if (get_u16(fcr.data() + fcr_page_size) != page_size_) {
    return fail(err, status_io_error,
                "live control record on page " + std::to_string(chosen) + " gives page size " +
                    std::to_string(get_u16(fcr.data() + fcr_page_size)) + ", page 0 gives " +
                    std::to_string(page_size_));
  }
  if (get_u16(fcr.data() + fcr_accelerated) != 0) {
    return fail(err, status_not_btrieve,
                "control record flags at 0x0A are " +
                    hex_text(get_u16(fcr.data() + fcr_accelerated)) +
                    ", which this engine does not read");
  }
  file_flags_ = get_u16(fcr.data() + fcr_file_flags);
  if (file_flags_ & file_compressed) {
    return fail(err, status_not_btrieve, "compressed records are not supported");
  }
  if (file_flags_ & file_blank_truncation) {
    return fail(err, status_not_btrieve, "blank-truncated variable records are not supported");
  }
  if (file_flags_ & file_vat) {
    return fail(err, status_not_btrieve, "variable-allocation tails are not supported");
  }
  definition_.variable = (file_flags_ & file_variable) != 0;
  if (fcr[fcr_key_count_again] != (get_u16(fcr.data() + fcr_key_count) & 0xFF)) {
    return fail(err, status_io_error,
                "key counts at 0x14 (" + std::to_string(get_u16(fcr.data() + fcr_key_count)) +
                    ") and 0x76 (" + std::to_string(fcr[fcr_key_count_again]) + ") differ");
  }
  page_count_ = get_hl32(fcr.data() + fcr_page_count);
  if (page_count_ == 0 || page_count_ > UINT32_MAX / page_size_) {
    return fail(err, status_io_error,
                "logical page count " + std::to_string(page_count_) + " does not fit the file");
  }
  data_offset_ = 2;
  if (int s = load_pat(err)) return s;
  if (int s = load_keys(fcr.data(), err)) return s;
  return check_layout(err);
}

int file::load_pat(error* err) {
  const std::uint32_t per_page = page_size_ / 4 - 2;
  std::uint32_t groups = (page_count_ - 1 + per_page - 1) / per_page;
  // Recovering: only the groups whose tables lie in the file; their pages are read.
  while (notes_ != nullptr && groups > 0 &&
         2 + static_cast<std::uint64_t>(groups - 1) * (page_size_ / 4) + 1 >= physical_pages_) {
    --groups;
    page_count_ = std::min<std::uint32_t>(page_count_, groups * per_page + 1);
    note("the page allocation table of logical pages from " +
         std::to_string(groups * per_page + 1) + " lies beyond the end of the file");
  }
  // Every group's pair of PAT pages must lie in the file; checked before the table is sized
  // from the count.
  if (groups > 0 &&
      2 + static_cast<std::uint64_t>(groups - 1) * (page_size_ / 4) + 1 >= physical_pages_) {
    return fail(err, status_io_error,
                "logical page count " + std::to_string(page_count_) +
                    " needs page allocation tables beyond the end of the file");
  }
  pat_physical_.assign(page_count_, 0);
  pat_type_.assign(page_count_, 0);
  for (std::uint32_t k = 0; k < groups; ++k) {
    const std::uint32_t first = 2 + k * (page_size_ / 4);
    const std::uint8_t* page = nullptr;
    std::uint32_t best = UINT32_MAX;
    std::uint32_t best_count = 0;
    for (std::uint32_t copy = first; copy < first + 2; ++copy) {
      if (int s = cache_->get(copy, &page, err)) return s;
      if (std::memcmp(page, pat_signature, sizeof pat_signature) != 0) continue;
      if (best == UINT32_MAX || get_u32(page + pat_usage_count) > best_count) {
        best = copy;
        best_count = get_u32(page + pat_usage_count);
      }
    }
    if (best == UINT32_MAX) {
      return fail(err, status_io_error,
                  "no page allocation table at pages " + std::to_string(first) + " and " +
                      std::to_string(first + 1));
    }
    if (int s = cache_->get(best, &page, err)) return s;
    for (std::uint32_t j = 1; j <= per_page; ++j) {
      const std::uint64_t logical = static_cast<std::uint64_t>(k) * per_page + j;
      if (logical >= page_count_) break;
      const std::uint8_t* entry = page + pat_entries + pat_entry_size * (j - 1);
      const std::uint8_t type = get_pref_type(entry);
      if (type == 0) continue;
      if (type != page_acs && type != page_data && type != page_extra && type != page_variable &&
          type < page_index) {
        if (notes_ != nullptr) {
          note("page allocation table gives logical page " + std::to_string(logical) +
               " the unknown type " + hex_text(type) + "; the page is not read");
          continue;
        }
        return fail(err, status_io_error,
                    "page allocation table gives logical page " + std::to_string(logical) +
                        " the unknown type " + hex_text(type));
      }
      const std::uint32_t physical = get_pref_page(entry);
      if (physical < 4 || physical >= physical_pages_) {
        if (notes_ != nullptr) {
          // Only pages that hold records are missed.
          if (type != page_data && type != page_variable) continue;
          note("logical page " + std::to_string(logical) + " maps to physical page " +
               std::to_string(physical) + ", outside the file's " +
               std::to_string(physical_pages_) + " pages; the page is not read");
          continue;
        }
        return fail(err, status_io_error,
                    "logical page " + std::to_string(logical) + " maps to physical page " +
                        std::to_string(physical) + ", outside the file's " +
                        std::to_string(physical_pages_) + " pages");
      }
      pat_physical_[logical] = physical;
      pat_type_[logical] = type;
    }
  }
  return status_ok;
}

int file::load_keys(const std::uint8_t* fcr, error* err) {
  record_length_ = get_u16(fcr + fcr_record_length);
  physical_record_length_ = get_u16(fcr + fcr_physical_length);
  definition_.record_length = record_length_;
  definition_.record_count = get_hl32(fcr + fcr_record_count);
  const std::uint16_t keys = get_u16(fcr + fcr_key_count);
  const std::uint32_t max_segments = (page_size_ - fcr_specs) / spec_size;
  if (keys > 119 || keys > max_segments) {
    return fail(err, status_io_error, "number of keys " + std::to_string(keys) + " is impossible");
  }
  if (record_length_ < 4 || record_length_ > page_size_) {
    return fail(err, status_io_error,
                "record length " + std::to_string(record_length_) + " is impossible for " +
                    std::to_string(page_size_) + "-byte pages");
  }
  std::uint32_t kat = 0;
  if (version_ == 6) {
    kat = get_u16(fcr + fcr_kat_offset);
    if (kat < kat_lowest || kat + 2u * keys > page_size_) {
      return fail(err, status_io_error,
                  "key attribute table offset " + hex_text(kat) + " is outside");
    }
  }
  std::uint32_t next_spec = fcr_specs;
  std::uint32_t total_segments = 0;
  definition_.keys.clear();
  dup_offsets_.assign(keys, -1);
  root_refs_.assign(keys, UINT32_MAX);
  const std::uint8_t* acs5 = nullptr;
  for (int k = 0; k < keys; ++k) {
    key_definition key;
    std::uint32_t spec = version_ == 6 ? get_u16(fcr + kat + 2 * k) : next_spec;
    std::uint32_t stated_length = 0;
    for (int s = 0;; ++s) {
      const std::string where = "key " + std::to_string(k) + " segment " + std::to_string(s);
      if (spec < fcr_specs || spec + spec_size > page_size_ || ++total_segments > max_segments) {
        return fail(err, status_io_error, where + ": specification outside the control record");
      }
      const std::uint8_t* p = fcr + spec;
      segment_definition seg;
      seg.flags = get_u16(p + spec_flags);
      seg.length = get_u16(p + spec_length);
      seg.null_value = p[spec_null];
      std::uint16_t stored = get_u16(p + spec_offset);
      if (version_ == 6) {
        if (stored < 2) {
          return fail(err, status_io_error, where + ": stored offset " + std::to_string(stored));
        }
        stored = static_cast<std::uint16_t>(stored - 2);
      }
      seg.position = static_cast<std::uint16_t>(stored + 1);
      seg.type = (seg.flags & flag_extended) ? p[spec_type] : old_style_type(seg.flags);
      if (int st = check_segment(seg, stored, record_length_, where, err)) return st;
      if (seg.flags & flag_alternate) {
        if (version_ == 6) {
          const std::uint32_t acs_page = (static_cast<std::uint32_t>(p[spec_acs_page]) << 16) |
                                         (p[spec_acs_page + 2] << 8) | p[spec_acs_page + 1];
          if (int st = load_acs_v6(acs_page, &seg.acs, err)) {
            if (err) err->reason = where + ": " + err->reason;
            return st;
          }
        } else {
          if (acs5 == nullptr) {
            const std::uint8_t* page1 = nullptr;
            if (int st = cache_->get(1, &page1, err)) return st;
            // Page 1 numbered 1 (hl32), a usage count of 0, and the mark.
            static const std::uint8_t mark[acs_mark_at + 1] = {0, 0, 1, 0, 0, 0, acs_mark};
            if (std::memcmp(page1, mark, sizeof mark) != 0) {
              return fail(err, status_invalid_acs,
                          where + " uses an alternate collating sequence, page 1 holds none");
            }
            acs_table table;
            table.name.assign(reinterpret_cast<const char*>(page1 + acs_name), acs_name_size);
            std::memcpy(table.weights.data(), page1 + acs_weights, table.weights.size());
            definition_.acs.push_back(table);
            acs5 = page1;
          }
          seg.acs = 0;
        }
      }
      if (s == 0) {
        key.distinct_values = get_hl32(p + spec_distinct);
        root_refs_[k] = get_u32(p + spec_root);
        stated_length = get_u16(p + spec_key_length);
        if ((seg.flags & flag_duplicates) && !(seg.flags & flag_repeating)) {
          dup_offsets_[k] = get_u16(p + spec_dup_offset);
        }
      }
      key.segments.push_back(seg);
      spec += spec_size;
      if (!(seg.flags & flag_segmented)) break;
    }
    next_spec = spec;
    if (key.length() != stated_length || stated_length > max_key_length) {
      return fail(err, status_io_error,
                  "key " + std::to_string(k) + ": stated length " + std::to_string(stated_length) +
                      " differs from its segments' " + std::to_string(key.length()));
    }
    definition_.keys.push_back(std::move(key));
  }
  for (auto& table : definition_.acs) {
    while (!table.name.empty() && (table.name.back() == ' ' || table.name.back() == '\0')) {
      table.name.pop_back();
    }
  }
  return status_ok;
}

int file::load_acs_v6(std::uint32_t logical, int* index, error* err) {
  if (logical == 0) {
    // The file's own sequence: the first ACS page of the table.
    for (std::uint32_t l = 1; l < page_count_; ++l) {
      if (pat_type_[l] == page_acs) {
        logical = l;
        break;
      }
    }
    if (logical == 0) {
      return fail(err, status_invalid_acs, "uses an alternate collating sequence the file lacks");
    }
  }
  if (logical >= page_count_ || pat_type_[logical] != page_acs) {
    return fail(
        err, status_io_error,
        "names logical page " + std::to_string(logical) + " as its ACS, which is no ACS page");
  }
  for (std::size_t i = 0; i < definition_.acs.size(); ++i) {
    if (acs_pages_[i] == logical) {
      *index = static_cast<int>(i);
      return status_ok;
    }
  }
  const std::uint8_t* page = nullptr;
  if (int s = map_page(*cache_, logical, page_acs, &page, err)) return s;
  if (page[acs_mark_at] != acs_mark) {
    return fail(err, status_io_error,
                "ACS page " + std::to_string(logical) + " lacks its 0xAC mark");
  }
  acs_table table;
  table.name.assign(reinterpret_cast<const char*>(page + acs_name), acs_name_size);
  std::memcpy(table.weights.data(), page + acs_weights, table.weights.size());
  definition_.acs.push_back(table);
  acs_pages_.push_back(logical);
  *index = static_cast<int>(definition_.acs.size() - 1);
  return status_ok;
}

int file::check_layout(error* err) {
  int linked = 0;
  for (int offset : dup_offsets_) linked += offset >= 0 ? 1 : 0;
  const std::uint32_t fixed_end = data_offset_ + record_length_ + (definition_.variable ? 4 : 0);
  // The 5.x log key adds 8 bytes; further multiples of 8 are reserved duplicate pointers.
  const std::uint32_t minimum = fixed_end + 8u * linked + 8u * reserved_pointers_;
  if (physical_record_length_ < minimum || (physical_record_length_ - minimum) % 8 != 0 ||
      physical_record_length_ > page_size_ - data_header) {
    return fail(err, status_io_error,
                "physical record length " + std::to_string(physical_record_length_) +
                    " does not fit record length " + std::to_string(record_length_) + " with " +
                    std::to_string(linked) + " duplicate pointer pairs");
  }
  reserved_pointers_ = static_cast<int>((physical_record_length_ - minimum) / 8);
  for (std::size_t k = 0; k < dup_offsets_.size(); ++k) {
    const int offset = dup_offsets_[k];
    if (offset >= 0 && (static_cast<std::uint32_t>(offset) < fixed_end ||
                        static_cast<std::uint32_t>(offset) + 8 > physical_record_length_)) {
      return fail(err, status_io_error,
                  "key " + std::to_string(k) + ": duplicate pointers at slot offset " +
                      std::to_string(offset) + " lie outside the pointer area");
    }
  }
  slots_per_page_ = static_cast<int>((page_size_ - data_header) / physical_record_length_);
  return status_ok;
}

int file::load_deleted_v5(error* err) {
  const std::uint8_t* fcr = nullptr;
  if (int s = cache_->get(0, &fcr, err)) return s;
  std::uint32_t address = get_hl32(fcr + fcr_deleted);
  const std::uint64_t bound = static_cast<std::uint64_t>(page_count_) * slots_per_page_;
  deleted_.clear();
  while (address != UINT32_MAX) {
    if (deleted_.size() > bound) {
      if (notes_ != nullptr) {
        note("the deleted-record chain does not end (a loop); it is followed no further");
        break;
      }
      return fail(err, status_io_error, "the deleted-record chain does not end (a loop)");
    }
    std::uint32_t page = 0;
    int slot = 0;
    const std::uint8_t* bytes = nullptr;
    if (page_of_address(address, &page, &slot) != status_ok ||
        data_page(*cache_, page, &bytes, nullptr) != status_ok) {
      if (notes_ != nullptr) {
        note("the deleted-record chain points at " + hex_text(address) +
             ", which is no slot; it is followed no further");
        break;
      }
      return fail(err, status_io_error,
                  "the deleted-record chain points at " + hex_text(address) + ", which is no slot");
    }
    deleted_.push_back(address);
    address = get_hl32(bytes + data_header + slot * physical_record_length_);
  }
  std::sort(deleted_.begin(), deleted_.end());
  if (notes_ != nullptr) {
    // Recovering: a chain that came back to a slot was cut there.
    deleted_.erase(std::unique(deleted_.begin(), deleted_.end()), deleted_.end());
  }
  if (std::adjacent_find(deleted_.begin(), deleted_.end()) != deleted_.end()) {
    return fail(err, status_io_error, "the deleted-record chain runs in a loop");
  }
  return status_ok;
}

int file::map_page(page_cache& pages, std::uint32_t logical, std::uint8_t type,
                   const std::uint8_t** bytes, error* err) {
  if (version_ == 5) {
    if (logical >= page_count_) {
      return fail(err, status_io_error, page_text(logical) + " is beyond the page count");
    }
    if (int s = pages.get(logical, bytes, err)) return s;
    if (get_hl32(*bytes) != logical) {
      return fail(err, status_io_error,
                  page_text(logical) + " carries the number " + std::to_string(get_hl32(*bytes)));
    }
    return status_ok;
  }
  if (logical == 0 || logical >= page_count_ || pat_type_[logical] != type) {
    return fail(
        err, status_io_error,
        "logical page " + std::to_string(logical) + " is not a page of type " + hex_text(type));
  }
  if (int s = pages.get(pat_physical_[logical], bytes, err)) return s;
  if (get_pref_page(*bytes) != logical || get_pref_type(*bytes) != type) {
    return fail(err, status_io_error,
                "physical page " + std::to_string(pat_physical_[logical]) +
                    " does not carry the header of logical page " + std::to_string(logical));
  }
  return status_ok;
}

bool file::is_data_page(std::uint32_t page) const {
  return version_ == 6 && page > 0 && page < page_count_ && pat_type_[page] == page_data;
}

int file::data_page(page_cache& pages, std::uint32_t page, const std::uint8_t** bytes, error* err) {
  if (version_ == 6) return map_page(pages, page, page_data, bytes, err);
  if (page == 0) return fail(err, status_io_error, "page 0 is no data page");
  if (int s = map_page(pages, page, 0, bytes, err)) return s;
  if (!(get_u16(*bytes + page_usage) & usage_data_page))
    return fail(err, status_io_error, page_text(page) + " is no data page");
  return status_ok;
}

std::uint32_t file::slot_address(std::uint32_t page, int slot) const {
  return page * page_size_ + data_header +
         static_cast<std::uint32_t>(slot) * physical_record_length_;
}

int file::check_data_page(page_cache& pages, std::uint32_t p, bool* data, error* err) {
  if (version_ == 6) {
    *data = is_data_page(p);
    return status_ok;
  }
  // 5.x pages carry no type: a data page has bit 15 set in its usage word, and is then checked
  // as one.
  const std::uint8_t* bytes = nullptr;
  if (int s = pages.get(p, &bytes, err)) return s;
  *data = (get_u16(bytes + page_usage) & usage_data_page) != 0;
  if (*data) return map_page(pages, p, 0, &bytes, err);
  return status_ok;
}

int file::next_data_page(std::uint32_t from, direction way, std::uint32_t* page, error* err) {
  // Pages 1 to page_count_ - 1 can hold records; the step stops at either end.
  for (std::uint32_t p = from; way == direction::forward ? ++p < page_count_ : p-- > 1;) {
    bool data = false;
    if (int s = check_data_page(*cache_, p, &data, err)) return s;
    if (data) {
      *page = p;
      return status_ok;
    }
  }
  return status_end_of_file;
}

int file::record_slots(page_cache& pages, std::uint32_t page, std::vector<int>* slots, error* err) {
  slots->clear();
  const std::uint8_t* bytes = nullptr;
  if (int s = data_page(pages, page, &bytes, err)) return s;
  const std::uint64_t file_size = static_cast<std::uint64_t>(physical_pages_) * page_size_;
  for (int s = 0; s < slots_per_page_; ++s) {
    const std::uint8_t* slot = bytes + data_header + s * physical_record_length_;
    if (version_ == 6) {
      if (get_u16(slot) != 0) slots->push_back(s);
      continue;
    }
    const std::uint32_t address = slot_address(page, s);
    if (std::binary_search(deleted_.begin(), deleted_.end(), address)) continue;
    // A slot never used is zero; the first one ends the page's records.
    bool rest_zero = true;
    for (std::uint32_t i = 4; i < record_length_ && rest_zero; ++i) rest_zero = slot[i] == 0;
    if (rest_zero && get_hl32(slot) < file_size) break;
    slots->push_back(s);
  }
  return status_ok;
}

int file::page_of_address(std::uint32_t address, std::uint32_t* page, int* slot) const {
  const std::uint32_t p = address / page_size_;
  const std::uint32_t offset = address % page_size_;
  if (p == 0 || p >= page_count_ || offset < data_header ||
      (offset - data_header) % physical_record_length_ != 0 ||
      (offset - data_header) / physical_record_length_ >=
          static_cast<std::uint32_t>(slots_per_page_)) {
    return status_invalid_address;
  }
  *page = p;
  *slot = static_cast<int>((offset - data_header) / physical_record_length_);
  return status_ok;
}

int file::walk_slots(page_cache& pages, std::uint32_t first, std::uint32_t end,
                     const std::function<bool(std::uint32_t, const std::uint8_t*)>& visit,
                     std::uint64_t* found, bool* stopped, error* err) {
  std::vector<int> slots;
  for (std::uint32_t page = first; page < end; ++page) {
    bool data = false;
    if (int s = check_data_page(pages, page, &data, err)) return s;
    if (!data) continue;
    if (int s = record_slots(pages, page, &slots, err)) return s;
    for (int slot : slots) {
      const std::uint8_t* bytes = nullptr;
      if (int s = data_page(pages, page, &bytes, err)) return s;
      ++*found;
      if (!visit(slot_address(page, slot), bytes + data_header + slot * physical_record_length_)) {
        *stopped = true;
        return status_ok;
      }
    }
  }
  return status_ok;
}

int file::check_record_count(std::uint64_t found, error* err) const {
  if (found != definition_.record_count) {
    return fail(err, status_io_error,
                "found " + std::to_string(found) + " records, the control record says " +
                    std::to_string(definition_.record_count));
  }
  return status_ok;
}

int file::for_each_slot(
    const std::function<bool(std::uint32_t address, const std::uint8_t* slot)>& visit, error* err) {
  if (int s = check_unchanged(err)) return s;
  std::uint64_t found = 0;
  bool stopped = false;
  if (int s = walk_slots(*cache_, 1, page_count_, visit, &found, &stopped, err)) {
    return settled(s, err);
  }
  // What the walk read holds only if the file stayed as it was throughout.
  if (int s = check_unchanged(err)) return s;
  if (stopped) return status_ok;
  if (int s = check_record_count(found, err)) return s;
  data_pages_checked_ = true;
  return status_ok;
}

int file::for_each_slot_in_parts(std::size_t parts,
                                 const std::function<void(std::size_t part, std::uint32_t address,
                                                          const std::uint8_t* slot)>& visit,
                                 error* err) {
  if (int s = check_unchanged(err)) return s;
  const std::uint32_t pages = page_count_ > 1 ? page_count_ - 1 : 0;  // the pages after page 0
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::uint32_t>(pages, 1));
  struct part {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::unique_ptr<page_cache> own;  // the part's own cache, for a part of several
    page_cache* pages = nullptr;      // the cache the part reads through
    int status = status_ok;
    error err;
    std::uint64_t found = 0;
  };
  std::vector<part> state(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    state[i].first = static_cast<std::uint32_t>(1 + std::uint64_t{pages} * i / parts);
    state[i].end = static_cast<std::uint32_t>(1 + std::uint64_t{pages} * (i + 1) / parts);
    // A walk of one part runs on the calling thread, through the file's own cache.
    state[i].pages = cache_.get();
    if (parts == 1) break;
    unique_descriptor fd(duplicate_descriptor());
    if (fd.get() < 0) {
      return for_each_slot(
          [&](std::uint32_t address, const std::uint8_t* slot) {
            visit(0, address, slot);
            return true;
          },
          err);
    }
    // A part reads its pages in order: a cache of one run of them, which stays in the processor's
    // cache, serves it best.
    state[i].own = std::make_unique<page_cache>(std::move(fd), page_size_, physical_pages_,
                                                pages_per_read, pages_per_read);
    state[i].pages = state[i].own.get();
  }
  in_parallel(parts, [&](std::size_t i) {
    part& p = state[i];
    bool stopped = false;
    p.status = walk_slots(
        *p.pages, p.first, p.end,
        [&](std::uint32_t address, const std::uint8_t* slot) {
          visit(i, address, slot);
          return true;
        },
        &p.found, &stopped, &p.err);
  });

  std::uint64_t found = 0;
  for (part& p : state) {
    // The first damage in page order, as the walk of one part would meet it.
    if (p.status != status_ok) {
      if (err != nullptr) *err = p.err;
      return settled(p.status, err);
    }
    found += p.found;
  }
  if (int s = check_unchanged(err)) return s;
  if (int s = check_record_count(found, err)) return s;
  data_pages_checked_ = true;
  return status_ok;
}

std::size_t file::walk_parts(std::size_t processors) const {
  return page_count_ >= parallel_pages ? processors : 1;
}

int file::for_each_record(
    const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit, error* err) {
  std::vector<std::uint8_t> record;
  int inner = status_ok;
  int s = for_each_slot(
      [&](std::uint32_t, const std::uint8_t* slot) {
        record.assign(slot + data_offset_, slot + data_offset_ + record_length_);
        if (definition_.variable) {
          std::uint8_t vptr[4];
          std::memcpy(vptr, slot + data_offset_ + record_length_, 4);
          inner = append_variable_part(vptr, &record, err);
          if (inner != status_ok) return false;
        }
        return visit(record.data(), record.size());
      },
      err);
  return inner != status_ok ? settled(inner, err) : s;
}

int file::append_variable_part(const std::uint8_t* first, std::vector<std::uint8_t>* out,
                               error* err) {
  std::uint8_t vptr[4];
  std::memcpy(vptr, first, 4);
  for (std::uint32_t count = 0; !is_none(vptr); ++count) {
    if (count >= max_variable_fragments || out->size() > max_record_size) {
      return fail(err, status_io_error, "a variable-part chain does not end (a loop?)");
    }
    const std::uint32_t page_number = get_vptr_page(vptr);
    const std::uint32_t fragment = get_vptr_fragment(vptr);
    const std::uint8_t* page = nullptr;
    if (int s = map_page(*cache_, page_number, page_variable, &page, err)) {
      if (err) err->reason = "variable part: " + err->reason;
      return s;
    }
    const std::string where =
        "variable page " + std::to_string(page_number) + " fragment " + std::to_string(fragment);
    if (version_ == 5 && (get_u16(page + page_usage) & usage_data_page)) {
      return fail(err, status_io_error, where + ": the page is a data page");
    }
    const std::uint32_t slots = get_u16(page + variable_fragment_count);
    const std::uint32_t directory = page_size_ - 2 - 2 * slots;
    if (2 * slots + 2 + variable_header > page_size_ || fragment >= slots) {
      return fail(err, status_io_error,
                  where + ": the page has " + std::to_string(slots) + " fragment slots");
    }
    const std::uint16_t entry = get_u16(page + page_size_ - 2 - 2 * fragment);
    if (entry == fragment_unused)
      return fail(err, status_io_error, where + ": the fragment slot is unused");
    std::uint32_t end = 0;
    for (std::uint32_t g = fragment + 1; g <= slots; ++g) {
      const std::uint16_t next = get_u16(page + page_size_ - 2 - 2 * g);
      if (next != fragment_unused) {
        end = next & fragment_offset_bits;
        break;
      }
    }
    const std::uint32_t start = entry & fragment_offset_bits;
    if (start < variable_header || end < start || end > directory) {
      return fail(err, status_io_error,
                  where + ": fragment bounds " + std::to_string(start) + " to " +
                      std::to_string(end) + " lie outside the page's data");
    }
    const bool chained = version_ == 6 || (entry & fragment_chained);
    std::uint32_t data = start;
    if (chained) {
      if (end - start < 4) {
        return fail(err, status_io_error, where + ": fragment too short for its pointer");
      }
      std::memcpy(vptr, page + start, 4);
      data += 4;
    } else {
      put_none(vptr);
    }
    out->insert(out->end(), page + data, page + end);
  }
  return status_ok;
}

int file::first_address(std::uint32_t* address, error* err) {
  return next_address(0, address, err);
}

int file::last_address(std::uint32_t* address, error* err) {
  if (changed_) return changed(err);
  return settled(last_address_unchecked(address, err), err);
}

int file::next_address(std::uint32_t address, std::uint32_t* next, error* err) {
  if (changed_) return changed(err);
  return settled(next_address_unchecked(address, next, err), err);
}

int file::previous_address(std::uint32_t address, std::uint32_t* previous, error* err) {
  if (changed_) return changed(err);
  return settled(previous_address_unchecked(address, previous, err), err);
}

int file::read_record(std::uint32_t address, std::vector<std::uint8_t>* out, error* err) {
  if (changed_) return changed(err);
  return settled(read_record_unchecked(address, out, err), err);
}

int file::record_at(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                    const std::uint8_t** data, std::size_t* length, error* err) {
  if (changed_) return changed(err);
  return settled(record_at_unchecked(address, scratch, data, length, err), err);
}

int file::check_unchanged(error* err) {
  if (changed_) return changed(err);
  struct stat info;
  if (::fstat(cache_->descriptor(), &info) != 0) {
    return fail(err, status_io_error,
                std::string("cannot look at the file: ") + std::strerror(errno));
  }
  const file_identity now = file_identity::of(info);
  if (now == opened_) return status_ok;
  if (now.links < opened_.links && now.size == opened_.size && now.modified == opened_.modified) {
    // One of the file's names went, as when a new file is renamed over it: that moves the change
    // time, the content stays as it was. What the reader holds is still that file.
    opened_ = now;
    return status_ok;
  }
  changed_ = true;
  std::string what;
  if (now.size != opened_.size) {
    what = std::to_string(opened_.size) + " bytes at open, now " + std::to_string(now.size);
  } else if (now.inode != opened_.inode || now.device != opened_.device) {
    what = "it is another file now";
  } else if (now.modified != opened_.modified) {
    what = "its modification time moved";
  } else {
    what = "its change time moved";
  }
  changed_reason_ = "the file changed while it was open (" + what + "); it is not read any further";
  return changed(err);
}

int file::changed(error* err) const { return fail(err, status_io_error, changed_reason_); }

int file::settled(int status, error* err) {
  // A page that cannot be read also makes an address name no record (43).
  if ((status != status_io_error && status != status_invalid_address) || changed_) return status;
  error why;
  if (check_unchanged(&why) == status_ok) return status;
  if (err != nullptr) *err = std::move(why);
  return status_io_error;
}

int file::last_address_unchecked(std::uint32_t* address, error* err) {
  std::uint32_t page = page_count_;
  std::vector<int> slots;
  for (;;) {
    if (int s = next_data_page(page, direction::backward, &page, err)) return s;
    if (int s = record_slots(*cache_, page, &slots, err)) return s;
    if (!slots.empty()) {
      *address = slot_address(page, slots.back());
      return status_ok;
    }
  }
}

// address 0 stands for "before the first record".
int file::next_address_unchecked(std::uint32_t address, std::uint32_t* next, error* err) {
  std::uint32_t page = 0;
  int slot = -1;
  std::vector<int> slots;
  if (address != 0) {
    if (page_of_address(address, &page, &slot) != status_ok) {
      return fail(err, status_invalid_address, hex_text(address) + " names no record");
    }
    if (int s = record_slots(*cache_, page, &slots, err)) return s;
    auto it = std::lower_bound(slots.begin(), slots.end(), slot);
    if (it == slots.end() || *it != slot) {
      return fail(err, status_invalid_address, hex_text(address) + " names no record");
    }
    if (++it != slots.end()) {
      *next = slot_address(page, *it);
      return status_ok;
    }
  }
  for (;;) {
    if (int s = next_data_page(page, direction::forward, &page, err)) return s;
    if (int s = record_slots(*cache_, page, &slots, err)) return s;
    if (!slots.empty()) {
      *next = slot_address(page, slots.front());
      return status_ok;
    }
  }
}

int file::previous_address_unchecked(std::uint32_t address, std::uint32_t* previous, error* err) {
  std::uint32_t page = 0;
  int slot = 0;
  std::vector<int> slots;
  if (page_of_address(address, &page, &slot) != status_ok) {
    return fail(err, status_invalid_address, hex_text(address) + " names no record");
  }
  if (int s = record_slots(*cache_, page, &slots, err)) return s;
  auto it = std::lower_bound(slots.begin(), slots.end(), slot);
  if (it == slots.end() || *it != slot) {
    return fail(err, status_invalid_address, hex_text(address) + " names no record");
  }
  if (it != slots.begin()) {
    *previous = slot_address(page, *(it - 1));
    return status_ok;
  }
  for (;;) {
    if (int s = next_data_page(page, direction::backward, &page, err)) return s;
    if (int s = record_slots(*cache_, page, &slots, err)) return s;
    if (!slots.empty()) {
      *previous = slot_address(page, slots.back());
      return status_ok;
    }
  }
}

int file::locate_record(std::uint32_t address, const std::uint8_t** slot_bytes, error* err) {
  std::uint32_t page = 0;
  int slot = 0;
  if (page_of_address(address, &page, &slot) != status_ok) {
    return fail(err, status_invalid_address, hex_text(address) + " names no record");
  }
  const std::size_t offset = data_header + static_cast<std::size_t>(slot) * physical_record_length_;
  if (version_ == 6 && data_pages_checked_) {
    // Every data page's header has been checked by a whole walk of a file that has not been seen
    // to change since: the slot is all there is to read.
    const std::uint8_t* p = nullptr;
    if (!is_data_page(page) ||
        cache_->get_part(pat_physical_[page], offset, physical_record_length_, &p, nullptr) !=
            status_ok) {
      return fail(err, status_invalid_address, hex_text(address) + " names no record");
    }
    if (get_u16(p) == 0) {
      return fail(err, status_invalid_address, hex_text(address) + " names no record");
    }
    *slot_bytes = p;
    return status_ok;
  }
  const std::uint8_t* bytes = nullptr;
  int s = data_page(*cache_, page, &bytes, nullptr);
  if (s != status_ok)
    return fail(err, status_invalid_address, hex_text(address) + " names no record");
  const std::uint8_t* p = bytes + offset;
  bool in_use = true;
  if (version_ == 6) {
    in_use = get_u16(p) != 0;
  } else {
    std::vector<int> slots;
    if ((s = record_slots(*cache_, page, &slots, err))) return s;
    in_use = std::binary_search(slots.begin(), slots.end(), slot);
    if ((s = data_page(*cache_, page, &bytes, err))) return s;
    p = bytes + data_header + slot * physical_record_length_;
  }
  if (!in_use) return fail(err, status_invalid_address, hex_text(address) + " names no record");
  *slot_bytes = p;
  return status_ok;
}

int file::read_record_unchecked(std::uint32_t address, std::vector<std::uint8_t>* out, error* err) {
  const std::uint8_t* p = nullptr;
  if (int s = locate_record(address, &p, err)) return s;
  out->assign(p + data_offset_, p + data_offset_ + record_length_);
  if (definition_.variable) {
    std::uint8_t vptr[4];
    std::memcpy(vptr, p + data_offset_ + record_length_, 4);
    return append_variable_part(vptr, out, err);
  }
  return status_ok;
}

int file::record_at_unchecked(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                              const std::uint8_t** data, std::size_t* length, error* err) {
  if (definition_.variable) {
    if (int s = read_record_unchecked(address, scratch, err)) return s;
    *data = scratch->data();
    *length = scratch->size();
    return status_ok;
  }
  const std::uint8_t* p = nullptr;
  if (int s = locate_record(address, &p, err)) return s;
  *data = p + data_offset_;
  *length = record_length_;
  return status_ok;
}

int file::physical_page_of(std::uint32_t address, std::uint32_t* physical) const {
  std::uint32_t page = 0;
  int slot = 0;
  if (page_of_address(address, &page, &slot) != status_ok) return status_invalid_address;
  if (version_ == 6) {
    if (page >= pat_physical_.size() || pat_type_[page] != page_data) return status_invalid_address;
    page = pat_physical_[page];
  }
  if (page >= physical_pages_) return status_invalid_address;
  *physical = page;
  return status_ok;
}

void file::expect_record(std::uint32_t address) const {
  const std::uint32_t page = address / page_size_;
  if (version_ != 6 || page >= pat_physical_.size()) return;
  __builtin_prefetch(&pat_physical_[page]);
  __builtin_prefetch(&pat_type_[page]);
}

void set_page_read_hook(void (*hook)()) { page_read_hook.store(hook, std::memory_order_release); }

void before_page_read() {
  if (auto* hook = page_read_hook.load(std::memory_order_acquire)) hook();
}

int file::duplicate_descriptor() const { return ::fcntl(cache_->descriptor(), F_DUPFD_CLOEXEC, 0); }

void file::drop_pages_before(std::uint32_t physical) const {
  ::posix_fadvise(cache_->descriptor(), 0, static_cast<off_t>(std::uint64_t{physical} * page_size_),
                  POSIX_FADV_DONTNEED);
}

void file::will_need_page(std::uint32_t physical) const {
  ::posix_fadvise(cache_->descriptor(), static_cast<off_t>(std::uint64_t{physical} * page_size_),
                  page_size_, POSIX_FADV_WILLNEED);
}

std::uint32_t file::pages_in_memory(std::uint32_t samples) const {
  std::uint32_t held = 0;
#ifdef RWF_NOWAIT
  const std::uint64_t pages = static_cast<std::uint64_t>(opened_.size) / page_size_;
  if (pages == 0) return 0;
  std::vector<std::uint8_t> page(page_size_);
  for (std::uint32_t i = 0; i < samples; ++i) {
    const std::uint64_t p = pages * i / samples + pages / (2 * std::uint64_t{samples});
    iovec part{page.data(), page.size()};
    const ssize_t n =
        ::preadv2(cache_->descriptor(), &part, 1,
                  static_cast<off_t>(std::min(p, pages - 1) * page_size_), RWF_NOWAIT);
    if (n > 0) ++held;
  }
#else
  (void)samples;
#endif
  return held;
}

void file::lend_page(std::uint32_t physical, const std::uint8_t* bytes) {
  cache_->lend(physical, bytes);
}

void file::lend_slot(std::uint32_t physical, std::uint16_t offset, const std::uint8_t* bytes) {
  cache_->lend(physical, bytes, offset, physical_record_length_);
}

}  // namespace btrieve
