// Reading the pages that hold the records, slot by slot (file_layout.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/file_layout.h"
#include "btrieve/layout.h"

namespace btrieve {

namespace {

using namespace layout;

// A variable part longer than this, or of more fragments, is a chain that does not end.
constexpr std::uint32_t max_variable_fragments = 65536;
// 16 MiB, tested before each fragment is appended, so the last one accepted may carry a record
// past it.
constexpr std::size_t max_record_size = 16u << 20;

std::string page_text(std::uint32_t page) { return "page " + std::to_string(page); }

}  // namespace

// Turns a logical page number into the page's bytes and proves that the page is the one asked for.
// In version 5 logical and physical numbers are the same and type is ignored; otherwise the pat_
// tables give the type and the physical place.
int file_layout::map_page(page_cache& pages, std::uint32_t logical, std::uint8_t type,
                          const std::uint8_t** bytes, error* err) const {
  if (version == 5) {
    if (logical >= page_count) {
      return fail(err, status_io_error, page_text(logical) + " is beyond the page count");
    }
    if (int s = pages.get(logical, bytes, err)) return s;
    if (get_hl32(*bytes) != logical) {
      return fail(err, status_io_error,
                  page_text(logical) + " carries the number " + std::to_string(get_hl32(*bytes)));
    }
    return status_ok;
  }
  // The range tests come first because logical indexes pat_type.
  if (logical == 0 || logical >= page_count || pat_type[logical] != type) {
    return fail(
        err, status_io_error,
        "logical page " + std::to_string(logical) + " is not a page of type " + hex_text(type));
  }
  if (int s = pages.get(pat_physical[logical], bytes, err)) return s;
  // The table and the page's own header must agree, or a stale or misplaced page would be read as
  // this one.
  if (get_pref_page(*bytes) != logical || get_pref_type(*bytes) != type) {
    return fail(err, status_io_error,
                "physical page " + std::to_string(pat_physical[logical]) +
                    " does not carry the header of logical page " + std::to_string(logical));
  }
  return status_ok;
}

bool file_layout::is_data_page(std::uint32_t page) const {
  return version == 6 && page > 0 && page < page_count && pat_type[page] == page_data;
}

int file_layout::data_page(page_cache& pages, std::uint32_t page, const std::uint8_t** bytes,
                           error* err) const {
  if (version == 6) return map_page(pages, page, page_data, bytes, err);
  if (page == 0) return fail(err, status_io_error, "page 0 is no data page");
  if (int s = map_page(pages, page, 0, bytes, err)) return s;
  if (!(get_u16(*bytes + page_usage) & usage_data_page))
    return fail(err, status_io_error, page_text(page) + " is no data page");
  return status_ok;
}

// Unlike the slot numbers, addresses are unique in the file: with 1024-byte pages and 100-byte
// slots, slot 3 of page 2 is at 2048 + data_header + 300. page_of_address reverses this.
std::uint32_t file_layout::slot_address(std::uint32_t page, int slot) const {
  return page * page_size + data_header + static_cast<std::uint32_t>(slot) * physical_record_length;
}

int file_layout::check_data_page(page_cache& pages, std::uint32_t p, bool* data, error* err) const {
  // Answered from the table without reading the page; a header that disagrees shows up only when
  // data_page maps it.
  if (version == 6) {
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

// Lists the slots in use, in ascending order; an empty list with status 0 is a data page without
// records.
int file_layout::record_slots(page_cache& pages, std::uint32_t page, std::vector<int>* slots,
                              error* err) const {
  slots->clear();
  const std::uint8_t* bytes = nullptr;
  if (int s = data_page(pages, page, &bytes, err)) return s;
  // Widened to 64 bits before multiplying, so that the product cannot wrap.
  const std::uint64_t file_size = static_cast<std::uint64_t>(physical_pages) * page_size;
  for (int s = 0; s < slots_per_page; ++s) {
    const std::uint8_t* slot = bytes + data_header + s * physical_record_length;
    if (version == 6) {
      if (get_u16(slot) != 0) slots->push_back(s);
      continue;
    }
    const std::uint32_t address = slot_address(page, s);
    // Needs deleted in ascending order. Tested before the zero check, so that a deleted slot is
    // passed over and cannot end the list early.
    if (std::binary_search(deleted.begin(), deleted.end(), address)) continue;
    // A slot never used is zero; the first one ends the page's records.
    bool rest_zero = true;
    for (std::uint32_t i = 4; i < record_length && rest_zero; ++i) rest_zero = slot[i] == 0;
    // The first four bytes are judged apart from the rest: a slot that is zero from byte 4 on
    // still counts as a record when they read as a number at or past the file size.
    if (rest_zero && get_hl32(slot) < file_size) break;
    slots->push_back(s);
  }
  return status_ok;
}

// Checks the arithmetic of an address only: neither the page's type nor whether the slot is in
// use. The outputs are untouched on failure.
int file_layout::page_of_address(std::uint32_t address, std::uint32_t* page, int* slot) const {
  const std::uint32_t p = address / page_size;
  const std::uint32_t offset = address % page_size;
  // Offsets inside the page header are refused before the subtractions below, which are unsigned
  // and would wrap.
  if (p == 0 || p >= page_count || offset < data_header ||
      (offset - data_header) % physical_record_length != 0 ||
      (offset - data_header) / physical_record_length >=
          static_cast<std::uint32_t>(slots_per_page)) {
    return status_invalid_address;
  }
  *page = p;
  *slot = static_cast<int>((offset - data_header) / physical_record_length);
  return status_ok;
}

// Visits the records of pages first to end - 1, so adjoining ranges neither overlap nor leave a
// gap. found is added to, not reset, and stopped is only ever set to true, so the caller
// initialises both.
int file_layout::walk_slots(page_cache& pages, std::uint32_t first, std::uint32_t end,
                            const std::function<bool(std::uint32_t, const std::uint8_t*)>& visit,
                            std::uint64_t* found, bool* stopped, error* err) const {
  std::vector<int> slots;
  for (std::uint32_t page = first; page < end; ++page) {
    bool data = false;
    if (int s = check_data_page(pages, page, &data, err)) return s;
    if (!data) continue;
    if (int s = record_slots(pages, page, &slots, err)) return s;
    for (int slot : slots) {
      const std::uint8_t* bytes = nullptr;
      // Mapped again for each slot, so that the pointer is fresh even if the previous visit read
      // other pages through the cache.
      if (int s = data_page(pages, page, &bytes, err)) return s;
      // Counted before the visit, so the record that stops the walk is included.
      ++*found;
      if (!visit(slot_address(page, slot), bytes + data_header + slot * physical_record_length)) {
        *stopped = true;
        return status_ok;
      }
    }
  }
  return status_ok;
}

// Follows the chain of fragments from the 4-byte pointer at first and appends their data to out,
// behind what is already there. On failure out keeps the fragments appended so far. A pointer of
// none at the start appends nothing.
int file_layout::append_variable_part(page_cache& pages, const std::uint8_t* first,
                                      std::vector<std::uint8_t>* out, error* err) const {
  std::uint8_t vptr[4];
  std::memcpy(vptr, first, 4);
  for (std::uint32_t count = 0; !is_none(vptr); ++count) {
    if (count >= max_variable_fragments || out->size() > max_record_size) {
      return fail(err, status_io_error, "a variable-part chain does not end (a loop?)");
    }
    const std::uint32_t page_number = get_vptr_page(vptr);
    const std::uint32_t fragment = get_vptr_fragment(vptr);
    const std::uint8_t* page = nullptr;
    if (int s = map_page(pages, page_number, page_variable, &page, err)) {
      if (err) err->reason = "variable part: " + err->reason;
      return s;
    }
    const std::string where =
        "variable page " + std::to_string(page_number) + " fragment " + std::to_string(fragment);
    if (version == 5 && (get_u16(page + page_usage) & usage_data_page)) {
      return fail(err, status_io_error, where + ": the page is a data page");
    }
    const std::uint32_t slots = get_u16(page + variable_fragment_count);
    // Fragment offsets are 2-byte entries growing down from the page's end. With 1024-byte pages
    // and 3 slots they lie at 1022, 1020 and 1018, and one more at 1016 marks the end of the last
    // fragment; data must stop there. The value is used only after the next test has ruled out a
    // wrap.
    const std::uint32_t directory = page_size - 2 - 2 * slots;
    if (2 * slots + 2 + variable_header > page_size || fragment >= slots) {
      return fail(err, status_io_error,
                  where + ": the page has " + std::to_string(slots) + " fragment slots");
    }
    const std::uint16_t entry = get_u16(page + page_size - 2 - 2 * fragment);
    if (entry == fragment_unused)
      return fail(err, status_io_error, where + ": the fragment slot is unused");
    std::uint32_t end = 0;
    // A fragment ends where the next used one starts, so unused entries are skipped; g reaches
    // slots to take in the closing entry. If none is used, end stays 0 and the bounds test refuses
    // any start above 0.
    for (std::uint32_t g = fragment + 1; g <= slots; ++g) {
      const std::uint16_t next = get_u16(page + page_size - 2 - 2 * g);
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
    // Version 6 fragments all begin with a pointer to the next; in version 5 only those whose
    // entry has the chained bit do.
    const bool chained = version == 6 || (entry & fragment_chained);
    std::uint32_t data = start;
    if (chained) {
      // Without this, data could pass end and the insert below would get a reversed range.
      if (end - start < 4) {
        return fail(err, status_io_error, where + ": fragment too short for its pointer");
      }
      std::memcpy(vptr, page + start, 4);
      data += 4;
    } else {
      // An unchained fragment is the last: this makes the loop condition end the walk.
      put_none(vptr);
    }
    // For a chained fragment from 100 to 160 the pointer takes 100 to 103, and the 56 bytes from
    // 104 on are appended.
    out->insert(out->end(), page + data, page + end);
  }
  return status_ok;
}

}  // namespace btrieve
