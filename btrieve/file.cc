/*
 * Turns a source of pages into records: the open reads the control record into layout_, and later
 * calls go from an address or a walk through layout_ to pages in cache_. The file's identity at
 * open is kept in opened_ and compared again around walks and after failed reads; once it differs,
 * changed_ stays set and walks, record reads and steps are refused with the stored reason. A
 * complete walk that finds the expected number of records sets data_pages_checked_, which lets
 * locate_record take a shorter way to 6.x slots.
 */
#include "btrieve/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "btrieve/bytes.h"
#include "btrieve/control_record.h"
#include "btrieve/layout.h"
#include "btrieve/page_cache.h"
#include "btrieve/parallel.h"

namespace btrieve {

namespace {

using namespace layout;

// The longest run of pages read at once: the cached form's, and the streamed form's (a walk in file
// order then makes one read per 64 pages).
constexpr std::size_t pages_per_read = 16;
constexpr std::size_t stream_pages = 64;
// Files of at least this many pages are walked in parts at once (walk_parts).
constexpr std::uint32_t parallel_pages = 4096;

}  // namespace

file::file() = default;
file::~file() = default;

std::unique_ptr<file> file::open(const std::string& path, error* err, page_access access,
                                 const page_opener& open_pages) {
  std::unique_ptr<page_source> pages =
      open_pages ? open_pages(path, err) : open_file_pages(path, err);
  if (!pages) return nullptr;
  return open(std::move(pages), path, err, access);
}

std::unique_ptr<file> file::open(std::unique_ptr<page_source> pages, const std::string& path,
                                 error* err, page_access access) {
  // Null notes make the open strict: a file that ends inside a page, for one, is refused instead
  // of noted.
  return open_with(std::move(pages), path, err, access, nullptr);
}

std::unique_ptr<file> file::open_damaged(const std::string& path, error* err,
                                         std::vector<std::string>* notes,
                                         const page_opener& open_pages) {
  std::unique_ptr<page_source> pages =
      open_pages ? open_pages(path, err) : open_file_pages(path, err);
  if (!pages) return nullptr;
  return open_with(std::move(pages), path, err, page_access::cached, notes);
}

std::unique_ptr<file> file::open_with(std::unique_ptr<page_source> pages, const std::string& path,
                                      error* err, page_access access,
                                      std::vector<std::string>* notes) {
  std::unique_ptr<file> f(new file());
  f->path_ = path;
  // A plain pointer beside the owner: load moves the source into the cache, and identity checks,
  // hints and further sources still need to reach it.
  f->source_ = pages.get();
  // The identity is taken before the first read, so that a change during the open shows in the
  // comparisons below. The result is an errno value, 0 for success.
  if (const int code = pages->identity(&f->opened_)) {
    fail(err, status_io_error, std::string("cannot look at the file: ") + std::strerror(code));
    return nullptr;
  }
  if (f->load(pages, access, notes, err) != status_ok) {
    // A file that changed while it was opened reads as changed, whatever else its open met.
    error why;
    if (f->check_unchanged(&why) != status_ok && err != nullptr) *err = std::move(why);
    return nullptr;
  }
  // A file that changed while its control record was read may have given a mixed definition.
  if (f->check_unchanged(err) != status_ok) return nullptr;
  return f;
}

// The source comes by reference because load can fail before the cache exists. It then still
// belongs to open_with, whose check_unchanged asks it through source_; taken by value it would be
// gone by then.
int file::load(std::unique_ptr<page_source>& pages, page_access access,
               std::vector<std::string>* notes, error* err) {
  // Zeroed, with got starting at 0, so that after a short read the tests below go by the bytes
  // that arrived.
  std::uint8_t head[page_size_unit] = {};  // the smallest page holds the whole control record head
  std::size_t got = 0;
  pages->read(head, sizeof head, 0, &got);
  file_layout& l = layout_;
  const bool v6 =
      got >= 4 && std::memcmp(head + fcr_signature, signature_v6, sizeof signature_v6) == 0;
  // The four zero bytes alone would also fit a file of zeros; the version byte, which must be 3 to
  // 5, rules that out. It sits at offset 7, hence at least 8 bytes.
  const bool v5 = got >= 8 && head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0 &&
                  head[fcr_zero_v5] == 0 && head[fcr_version_v5] >= version_v5_lowest &&
                  head[fcr_version_v5] <= version_v5_highest;
  if (!v5 && !v6) {
    return fail(err, status_not_btrieve, "no Btrieve 5.x or 6.x file control record at the start");
  }
  l.version = v6 ? 6 : 5;
  // The signature has matched by now, so a short file counts as a damaged Btrieve file (2), not as
  // some other kind (30).
  if (got < fcr_head_size) return fail(err, status_io_error, "file ends inside its control record");
  // Read from physical page 0 for 6.x too: where page 1 begins is not known until the page size
  // is.
  const std::uint16_t page_size = get_u16(head + fcr_page_size);
  if (page_size == 0 || page_size % page_size_unit != 0 || page_size > page_size_largest) {
    return fail(err, status_not_btrieve,
                "page size " + std::to_string(page_size) + " is not a multiple of 512 up to 8192");
  }
  auto size = static_cast<std::uint64_t>(opened_.size);
  if (size % page_size != 0 && notes != nullptr) {
    notes->push_back("the file ends " + std::to_string(size % page_size) + " bytes into page " +
                     std::to_string(size / page_size) + " (cut short?); that page is not read");
    // Dropping the tail lets the next test pass: 10000 bytes in 4096-byte pages end 1808 bytes
    // into page 2, and size becomes 8192, two whole pages.
    size -= size % page_size;
  }
  if (size % page_size != 0) {
    return fail(err, status_io_error,
                "file size " + std::to_string(size) + " is not a whole number of " +
                    std::to_string(page_size) + "-byte pages (truncated?)");
  }
  // Record addresses are 32-bit and hold the page number times the page size, so 4096-byte pages
  // allow 1048575 of them. The limit also makes the narrowing of the page count below lossless.
  if (size / page_size > UINT32_MAX / page_size) {
    return fail(err, status_not_btrieve, "file too large for 4-byte record addresses");
  }
  l.page_size = page_size;
  l.physical_pages = static_cast<std::uint32_t>(size / page_size);
  cache_ =
      std::make_unique<page_cache>(std::move(pages), page_size, l.physical_pages, cached_pages,
                                   access == page_access::streamed ? stream_pages : pages_per_read);
  return read_control_record(*cache_, &l, notes, err);
}

int file::check_record_count(std::uint64_t found, error* err) const {
  if (found != layout_.definition.record_count) {
    return fail(err, status_io_error,
                "found " + std::to_string(found) + " records, the control record says " +
                    std::to_string(layout_.definition.record_count));
  }
  return status_ok;
}

// Visits the slots from page 1 on, page 0 being the control record's, until visit returns false.
// Since the file is compared again only after the walk, visit may have been given slots that a
// failing status then disowns.
int file::for_each_slot(
    const std::function<bool(std::uint32_t address, const std::uint8_t* slot)>& visit, error* err) {
  if (int s = check_unchanged(err)) return s;
  std::uint64_t found = 0;
  bool stopped = false;
  if (int s = layout_.walk_slots(*cache_, 1, layout_.page_count, visit, &found, &stopped, err)) {
    return settled(s, err);
  }
  // What the walk read holds only if the file stayed as it was throughout.
  if (int s = check_unchanged(err)) return s;
  // A walk cut short by visit has not seen every record, so it can neither check the count nor
  // vouch for the data pages.
  if (stopped) return status_ok;
  if (int s = check_record_count(found, err)) return s;
  data_pages_checked_ = true;
  return status_ok;
}

// Splits the pages into ranges and walks them at the same time. visit may run on several threads
// at once, so what it gathers should be kept apart by part number; it cannot stop the walk. On
// failure, other parts may already have delivered their slots.
int file::for_each_slot_in_parts(std::size_t parts,
                                 const std::function<void(std::size_t part, std::uint32_t address,
                                                          const std::uint8_t* slot)>& visit,
                                 error* err) {
  if (int s = check_unchanged(err)) return s;
  const std::uint32_t pages =
      layout_.page_count > 1 ? layout_.page_count - 1 : 0;  // the pages after page 0
  // No more parts than pages, so that none is empty, and still one part for a file with no page
  // after page 0.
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
    // Half-open ranges that meet without gap or overlap: 10 pages in 3 parts give 1-4, 4-7 and
    // 7-11, each end left out. The product is formed in 64 bits because pages times i can exceed
    // 32.
    state[i].first = static_cast<std::uint32_t>(1 + std::uint64_t{pages} * i / parts);
    state[i].end = static_cast<std::uint32_t>(1 + std::uint64_t{pages} * (i + 1) / parts);
    // A walk of one part runs on the calling thread, through the file's own cache.
    state[i].pages = cache_.get();
    if (parts == 1) break;
    std::unique_ptr<page_source> source = another_source();
    // Without a second source the whole file is walked in sequence as part 0. Nothing has been
    // visited yet, so no slot is delivered twice.
    if (!source) {
      return for_each_slot(
          [&](std::uint32_t address, const std::uint8_t* slot) {
            visit(0, address, slot);
            return true;
          },
          err);
    }
    // A part reads its pages in order: a cache of one run of them, which stays in the processor's
    // cache, serves it best.
    state[i].own =
        std::make_unique<page_cache>(std::move(source), layout_.page_size, layout_.physical_pages,
                                     pages_per_read, pages_per_read);
    state[i].pages = state[i].own.get();
  }
  // Each call writes to its own element of state, error included, and reads through its own cache,
  // so the parts need no lock between them.
  in_parallel(parts, [&](std::size_t i) {
    part& p = state[i];
    bool stopped = false;
    p.status = layout_.walk_slots(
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
  // The control record has one count for the whole file, so it can be compared only with the sum
  // over the parts.
  if (int s = check_record_count(found, err)) return s;
  data_pages_checked_ = true;
  return status_ok;
}

// The limit counts pages, not bytes: with 4096-byte pages, files from 16 MiB up are split.
std::size_t file::walk_parts(std::size_t processors) const {
  return layout_.page_count >= parallel_pages ? processors : 1;
}

// Builds each record in one buffer that is reused, so data holds good only during the call of
// visit.
int file::for_each_record(
    const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit, error* err) {
  std::vector<std::uint8_t> record;
  int inner = status_ok;
  int s = for_each_slot(
      [&](std::uint32_t, const std::uint8_t* slot) {
        record.assign(slot + layout_.data_offset,
                      slot + layout_.data_offset + layout_.record_length);
        if (layout_.definition.variable) {
          std::uint8_t vptr[4];
          // The fixed part and this pointer are copied out first, as append_variable_part works
          // through the same cache and the slot need not stay in place.
          std::memcpy(vptr, slot + layout_.data_offset + layout_.record_length, 4);
          inner = layout_.append_variable_part(*cache_, vptr, &record, err);
          // Returning false looks to for_each_slot like a wish to stop, which it reports as
          // success; inner carries the real status out.
          if (inner != status_ok) return false;
        }
        return visit(record.data(), record.size());
      },
      err);
  return inner != status_ok ? settled(inner, err) : s;
}

// Checking changed_ costs no look at the file. settled takes one only when the read failed, which
// keeps successful reads cheap.
int file::read_record(std::uint32_t address, std::vector<std::uint8_t>* out, error* err) {
  if (changed_) return changed(err);
  return settled(read_record_unchecked(address, out, err), err);
}

int file::record_at(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                    const std::uint8_t** data, std::size_t* length, error* err) {
  if (changed_) return changed(err);
  return settled(record_at_unchecked(address, scratch, data, length, err), err);
}

// Compares the file with its identity at open. A difference is final: changed_ and the reason are
// kept, and later calls return them without asking again. A failure to get the identity is
// reported but not remembered.
int file::check_unchanged(error* err) {
  if (changed_) return changed(err);
  file_identity now;
  if (const int code = source_->identity(&now)) {
    return fail(err, status_io_error,
                std::string("cannot look at the file: ") + std::strerror(code));
  }
  if (now == opened_) return status_ok;
  // For example, the link count falls from 1 to 0. A count that rose does not qualify and is taken
  // as a change.
  if (now.links < opened_.links && now.size == opened_.size && now.modified == opened_.modified) {
    // One of the file's names went, as when a new file is renamed over it: that moves the change
    // time, the content stays as it was. What the reader holds is still that file.
    opened_ = now;
    return status_ok;
  }
  changed_ = true;
  std::string what;
  // Several of these can differ at once; the first that does is the one named.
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

// Decides what a failure means. If the file has changed, status 2 with that reason replaces the
// first finding, so an address that seemed to name no record (43) in a file since truncated
// reports the change. Otherwise status and err stay as they were, which is why the check writes to
// its own error.
int file::settled(int status, error* err) {
  // A page that cannot be read also makes an address name no record (43).
  if ((status != status_io_error && status != status_invalid_address) || changed_) return status;
  error why;
  if (check_unchanged(&why) == status_ok) return status;
  if (err != nullptr) *err = std::move(why);
  return status_io_error;
}

// Finds the slot of an address and makes sure it holds a record. The pointer it gives leads into
// cached page bytes, not into a copy, so use it before reading further pages.
int file::locate_record(std::uint32_t address, const std::uint8_t** slot_bytes, error* err) {
  std::uint32_t page = 0;
  int slot = 0;
  if (layout_.page_of_address(address, &page, &slot) != status_ok) {
    return fail(err, status_invalid_address, hex_text(address) + " names no record");
  }
  // Slots follow the page header back to back: with a physical length of 100, slot 2 starts 200
  // bytes after it.
  const std::size_t offset =
      data_header + static_cast<std::size_t>(slot) * layout_.physical_record_length;
  // Limited to 6.x, where the slot itself tells whether it is in use; 5.x needs the page's list of
  // used slots.
  if (layout_.version == 6 && data_pages_checked_) {
    // Every data page's header has been checked by a whole walk of a file that has not been seen
    // to change since: the slot is all there is to read.
    const std::uint8_t* p = nullptr;
    if (!layout_.is_data_page(page) ||
        cache_->get_part(layout_.pat_physical[page], offset, layout_.physical_record_length, &p,
                         nullptr) != status_ok) {
      return fail(err, status_invalid_address, hex_text(address) + " names no record");
    }
    // In 6.x a slot whose first two bytes are zero holds no record.
    if (get_u16(p) == 0) {
      return fail(err, status_invalid_address, hex_text(address) + " names no record");
    }
    *slot_bytes = p;
    return status_ok;
  }
  const std::uint8_t* bytes = nullptr;
  int s = layout_.data_page(*cache_, page, &bytes, nullptr);
  // The page's own reason is dropped for status 43, which settled still checks against a changed
  // file.
  if (s != status_ok)
    return fail(err, status_invalid_address, hex_text(address) + " names no record");
  const std::uint8_t* p = bytes + offset;
  bool in_use = true;
  if (layout_.version == 6) {
    in_use = get_u16(p) != 0;
  } else {
    std::vector<int> slots;
    if ((s = layout_.record_slots(*cache_, page, &slots, err))) return s;
    // The search relies on record_slots giving the slot numbers in ascending order.
    in_use = std::binary_search(slots.begin(), slots.end(), slot);
    // record_slots reads through the same cache and may have displaced the page, so the page is
    // fetched again and p worked out anew.
    if ((s = layout_.data_page(*cache_, page, &bytes, err))) return s;
    p = bytes + data_header + slot * layout_.physical_record_length;
  }
  if (!in_use) return fail(err, status_invalid_address, hex_text(address) + " names no record");
  *slot_bytes = p;
  return status_ok;
}

int file::read_record_unchecked(std::uint32_t address, std::vector<std::uint8_t>* out, error* err) {
  const std::uint8_t* p = nullptr;
  if (int s = locate_record(address, &p, err)) return s;
  out->assign(p + layout_.data_offset, p + layout_.data_offset + layout_.record_length);
  if (layout_.definition.variable) {
    std::uint8_t vptr[4];
    std::memcpy(vptr, p + layout_.data_offset + layout_.record_length, 4);
    return layout_.append_variable_part(*cache_, vptr, out, err);
  }
  return status_ok;
}

// Where the result lives depends on the file: variable-length records are put together in scratch,
// while fixed-length ones are not copied and *data points into the slot, leaving scratch
// untouched.
int file::record_at_unchecked(std::uint32_t address, std::vector<std::uint8_t>* scratch,
                              const std::uint8_t** data, std::size_t* length, error* err) {
  if (layout_.definition.variable) {
    if (int s = read_record_unchecked(address, scratch, err)) return s;
    *data = scratch->data();
    *length = scratch->size();
    return status_ok;
  }
  const std::uint8_t* p = nullptr;
  if (int s = locate_record(address, &p, err)) return s;
  *data = p + layout_.data_offset;
  *length = layout_.record_length;
  return status_ok;
}

// Works from the tables in memory and reads no page, so success does not mean that the slot holds
// a record. In 5.x the page number in the address is already the physical one.
int file::physical_page_of(std::uint32_t address, std::uint32_t* physical) const {
  std::uint32_t page = 0;
  int slot = 0;
  if (layout_.page_of_address(address, &page, &slot) != status_ok) return status_invalid_address;
  if (layout_.version == 6) {
    if (page >= layout_.pat_physical.size() || layout_.pat_type[page] != page_data)
      return status_invalid_address;
    page = layout_.pat_physical[page];
  }
  // Stops a page number past the end of the file, whether from the address or from a table entry.
  if (page >= layout_.physical_pages) return status_invalid_address;
  *physical = page;
  return status_ok;
}

// A hint that starts loading the two table entries a lookup of this address needs. It checks
// nothing and ignores a page outside the table; 5.x has no such table.
void file::expect_record(std::uint32_t address) const {
  const std::uint32_t page = address / layout_.page_size;
  if (layout_.version != 6 || page >= layout_.pat_physical.size()) return;
  __builtin_prefetch(&layout_.pat_physical[page]);
  __builtin_prefetch(&layout_.pat_type[page]);
}

std::unique_ptr<page_source> file::another_source() const { return source_->another(); }

// Only the source is told; pages already in cache_ stay there.
void file::drop_pages_before(std::uint32_t physical) const {
  source_->forget_before(std::uint64_t{physical} * layout_.page_size);
}

void file::will_need_page(std::uint32_t physical) const {
  source_->will_need(std::uint64_t{physical} * layout_.page_size, layout_.page_size);
}

// Returns how many of the samples were held, not how many pages. Each sample comes from the middle
// of its share: 1000 pages and 4 samples try pages 125, 375, 625 and 875. With more samples than
// pages, some pages count repeatedly.
std::uint32_t file::pages_in_memory(std::uint32_t samples) const {
  const std::uint64_t pages = static_cast<std::uint64_t>(opened_.size) / layout_.page_size;
  if (pages == 0) return 0;
  std::vector<std::uint8_t> page(layout_.page_size);
  std::uint32_t held = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const std::uint64_t p = pages * i / samples + pages / (2 * std::uint64_t{samples});
    if (source_->read_if_held(page.data(), page.size(),
                              std::min(p, pages - 1) * layout_.page_size)) {
      ++held;
    }
  }
  return held;
}

void file::lend_page(std::uint32_t physical, const std::uint8_t* bytes) {
  cache_->lend(physical, bytes);
}

// offset counts from the start of the page, and bytes must hold one whole slot,
// physical_record_length long.
void file::lend_slot(std::uint32_t physical, std::uint16_t offset, const std::uint8_t* bytes) {
  cache_->lend(physical, bytes, offset, layout_.physical_record_length);
}

int file::first_address(std::uint32_t* address, error* err) {
  // 0 can serve as the start because it lies in page 0, which holds no records.
  return next_address(0, address, err);
}

int file::last_address(std::uint32_t* address, error* err) {
  if (changed_) return changed(err);
  // The true asks for a start from the end of the file; the 0 after it is a mere placeholder.
  return settled(layout_.step(*cache_, true, 0, direction::backward, address, err), err);
}

// address 0 stands for "before the first record".
int file::next_address(std::uint32_t address, std::uint32_t* next, error* err) {
  if (changed_) return changed(err);
  return settled(layout_.step(*cache_, address == 0, address, direction::forward, next, err), err);
}

int file::previous_address(std::uint32_t address, std::uint32_t* previous, error* err) {
  if (changed_) return changed(err);
  // Address 0 has no special meaning in this direction; to start from the end, use last_address.
  return settled(layout_.step(*cache_, false, address, direction::backward, previous, err), err);
}

}  // namespace btrieve
