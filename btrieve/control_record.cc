/*
 * Turns the control record of a 5.x or 6.x file into a filled file_layout, refusing files whose
 * features or numbers the engine cannot work with. read_control_record runs a
 * control_record_reader, whose load branches on the version: 5.x uses page 0, while 6.x picks the
 * live one of pages 0 and 1 and then reads the page allocation table. Both ways go on to the key
 * specifications and the slot arithmetic, and 5.x ends with the chain of deleted records. The
 * steps share the layout and lean on each other's results, so their order matters. A notes list
 * switches on recovery, where certain kinds of damage are noted and stepped round instead of
 * ending the load.
 */
#include "btrieve/control_record.h"

#include <algorithm>
#include <cstring>

#include "btrieve/bytes.h"
#include "btrieve/layout.h"

namespace btrieve {

namespace {

using namespace layout;

// Reads scattered over the file for as long as it lives (page_cache::read_scattered).
class scattered_reads {
 public:
  explicit scattered_reads(page_cache& pages) : pages_(pages) { pages_.read_scattered(true); }
  // Runs on each way out of the scope, including the early error returns of load_pat. It sets the
  // mode to off and does not restore an earlier state, so an inner scope would end the mode for an
  // outer one.
  ~scattered_reads() { pages_.read_scattered(false); }
  // A copy's destructor would switch the mode off while the first object still counts on it.
  scattered_reads(const scattered_reads&) = delete;
  scattered_reads& operator=(const scattered_reads&) = delete;

 private:
  page_cache& pages_;
};

// Holds references to the caller's cache and layout and owns neither. The layout must arrive with
// version, page_size and physical_pages set, because the load steps test everything else against
// them.
class control_record_reader {
 public:
  control_record_reader(page_cache& pages, file_layout& layout, std::vector<std::string>* notes)
      : pages_(pages), l_(layout), notes_(notes) {}

  // Fills the layout as it goes, so after an error status the layout may be half filled.
  int load(error* err);

 private:
  // Recovering: adds to the notes of open_damaged.
  void note(std::string what) {
    if (notes_ != nullptr) notes_->push_back(std::move(what));
  }
  int load_v5(const std::uint8_t* fcr, error* err);
  int load_v6(error* err);
  int load_pat(error* err);
  int load_keys(const std::uint8_t* fcr, error* err);
  int load_acs_v6(std::uint32_t logical, int* index, error* err);
  int load_deleted_v5(error* err);
  int check_layout(error* err);

  page_cache& pages_;
  file_layout& l_;
  // Null means a strict load, where damage is an error. Non-null means recovery: the methods test
  // this pointer to choose between a note and a failure.
  std::vector<std::string>* notes_;
};

int control_record_reader::load(error* err) {
  l_.definition.version = l_.version;
  l_.definition.page_size = l_.page_size;
  if (l_.version == 6) return load_v6(err);
  if (l_.physical_pages < 2) {
    return fail(err, status_io_error, "a 5.x file needs at least two pages");
  }
  const std::uint8_t* fcr = nullptr;
  if (int s = pages_.get(0, &fcr, err)) return s;
  return load_v5(fcr, err);
}

// Unsupported features are refused before any size is used. load_keys then supplies the lengths
// and pointer offsets that check_layout tests, and check_layout supplies slots_per_page, by which
// load_deleted_v5 bounds its walk.
int control_record_reader::load_v5(const std::uint8_t* fcr_page, error* err) {
  // The page cache may reuse the buffer, so work on a copy of the control record.
  std::vector<std::uint8_t> fcr(fcr_page, fcr_page + l_.page_size);
  if (get_u16(fcr.data() + fcr_accelerated) != 0) {
    return fail(err, status_not_btrieve,
                "control record flags at 0x0A are " +
                    hex_text(get_u16(fcr.data() + fcr_accelerated)) +
                    ", which this engine does not read");
  }
  // Only a strict load stops here; a recovery records the mark and reads on.
  if (get_u16(fcr.data() + fcr_recovery) == recovery_needed) {
    if (notes_ != nullptr) {
      note("the file is marked as needing recovery");
    } else {
      return fail(err, status_io_error, "the file is marked as needing recovery");
    }
  }
  l_.file_flags = get_u16(fcr.data() + fcr_file_flags);
  const std::uint8_t marker = fcr[fcr_variable_marker];
  if (l_.file_flags & file_compressed) {
    return fail(err, status_not_btrieve, "compressed records are not supported");
  }
  if ((l_.file_flags & file_blank_truncation) || marker == marker_blank_truncation) {
    return fail(err, status_not_btrieve, "blank-truncated variable records are not supported");
  }
  l_.definition.variable = (l_.file_flags & file_variable) != 0;
  // The marker byte and the file flag state the same fact twice, and they must agree. A marker
  // that is neither fixed nor variable is refused too; blank truncation has already been turned
  // away with its own message.
  if ((marker == marker_variable) != l_.definition.variable ||
      (marker != marker_fixed && marker != marker_variable)) {
    return fail(err, status_io_error,
                "variable-length marker " + hex_text(marker) +
                    " at 0x38 disagrees with file flags " + hex_text(l_.file_flags));
  }
  // The page count equals the file's pages in the files seen; more pages than the file holds
  // means it was cut short, fewer leaves pages beyond the count unread.
  l_.page_count = get_hl32(fcr.data() + fcr_page_count);
  // Recovery trusts the size of the file over the stated count, in both directions: a count of 50
  // in a file of 40 pages becomes 40, and so does a count of 30. As load has already asked for two
  // pages, the range check below can then fail only in a strict load.
  if (notes_ != nullptr && l_.page_count != l_.physical_pages) {
    note("the control record says " + std::to_string(l_.page_count) + " pages, the file holds " +
         std::to_string(l_.physical_pages) + "; " + std::to_string(l_.physical_pages) +
         " are read");
    l_.page_count = l_.physical_pages;
  }
  if (l_.page_count > l_.physical_pages || l_.page_count < 2) {
    return fail(err, status_io_error,
                "control record says " + std::to_string(l_.page_count) + " pages, the file holds " +
                    std::to_string(l_.physical_pages));
  }
  l_.data_offset = 0;
  // This is an input to check_layout, which adds 8 bytes for it to the smallest slot size and then
  // overwrites the field with the number of 8-byte areas left over.
  l_.reserved_pointers = fcr[fcr_log_key] == 1 ? 1 : 0;  // the log key's 8 bytes a slot
  if (int s = load_keys(fcr.data(), err)) return s;
  if (int s = check_layout(err)) return s;
  return load_deleted_v5(err);
}

// The page allocation table has to be loaded before the keys, because a key with an alternate
// collating sequence finds its page through pat_type and map_page.
int control_record_reader::load_v6(error* err) {
  // Pages 0 and 1 are the two control record copies, and pages 2 and 3 the first pair of
  // allocation table pages.
  if (l_.physical_pages < 4) {
    return fail(err, status_io_error, "a 6.x file needs at least four pages");
  }
  const std::uint8_t* page = nullptr;
  if (int s = pages_.get(0, &page, err)) return s;
  // Taken out as a number before page 1 is fetched, since the cache may reuse the buffer behind
  // the pointer. With equal counts on both pages, page 1 is chosen; counts of 8 and 7 choose page
  // 0.
  const std::uint32_t count0 = get_u32(page + fcr_usage_count);
  if (int s = pages_.get(1, &page, err)) return s;
  const bool copy1 = std::memcmp(page + fcr_signature, signature_v6, sizeof signature_v6) == 0;
  // Page 0 is live only when its usage count is strictly larger (or page 1 is no control
  // record at all); otherwise page 1.
  const std::uint32_t chosen = copy1 && get_u32(page + fcr_usage_count) >= count0 ? 1 : 0;
  // Fetched again because the pointer now stands on page 1 even when page 0 was chosen. The copy
  // that follows stays valid while later steps read other pages.
  if (int s = pages_.get(chosen, &page, err)) return s;
  std::vector<std::uint8_t> fcr(page, page + l_.page_size);
  if (get_u16(fcr.data() + fcr_page_size) != l_.page_size) {
    return fail(err, status_io_error,
                "live control record on page " + std::to_string(chosen) + " gives page size " +
                    std::to_string(get_u16(fcr.data() + fcr_page_size)) + ", page 0 gives " +
                    std::to_string(l_.page_size));
  }
  if (get_u16(fcr.data() + fcr_accelerated) != 0) {
    return fail(err, status_not_btrieve,
                "control record flags at 0x0A are " +
                    hex_text(get_u16(fcr.data() + fcr_accelerated)) +
                    ", which this engine does not read");
  }
  l_.file_flags = get_u16(fcr.data() + fcr_file_flags);
  if (l_.file_flags & file_compressed) {
    return fail(err, status_not_btrieve, "compressed records are not supported");
  }
  if (l_.file_flags & file_blank_truncation) {
    return fail(err, status_not_btrieve, "blank-truncated variable records are not supported");
  }
  if (l_.file_flags & file_vat) {
    return fail(err, status_not_btrieve, "variable-allocation tails are not supported");
  }
  l_.definition.variable = (l_.file_flags & file_variable) != 0;
  // The second count is a single byte, so only the low byte of the first can be compared.
  // load_keys limits the full 16-bit value.
  if (fcr[fcr_key_count_again] != (get_u16(fcr.data() + fcr_key_count) & 0xFF)) {
    return fail(err, status_io_error,
                "key counts at 0x14 (" + std::to_string(get_u16(fcr.data() + fcr_key_count)) +
                    ") and 0x76 (" + std::to_string(fcr[fcr_key_count_again]) + ") differ");
  }
  l_.page_count = get_hl32(fcr.data() + fcr_page_count);
  // Keeps page_count times page_size within 32 bits: with 4096-byte pages the highest count
  // accepted is 1,048,575. A count of zero would also make the group arithmetic in load_pat wrap
  // round.
  if (l_.page_count == 0 || l_.page_count > UINT32_MAX / l_.page_size) {
    return fail(err, status_io_error,
                "logical page count " + std::to_string(l_.page_count) + " does not fit the file");
  }
  // In 6.x a record begins two bytes into its slot. load_keys takes the same two bytes off the
  // stored segment offsets.
  l_.data_offset = 2;
  if (int s = load_pat(err)) return s;
  if (int s = load_keys(fcr.data(), err)) return s;
  return check_layout(err);
}

// Builds the map from logical page to physical page and type. Each group of the table has two
// copies, and the valid one with the higher usage count is used. Entries left at 0 mean that the
// logical page is not mapped.
int control_record_reader::load_pat(error* err) {
  // A table page holds one 4-byte entry per page after 8 bytes of header: 1022 entries on a
  // 4096-byte page. Logical page 0 has no entry, hence the count less one, rounded up to whole
  // groups: 1023 pages need one group, 1024 need two.
  const std::uint32_t per_page = l_.page_size / 4 - 2;
  std::uint32_t groups = (l_.page_count - 1 + per_page - 1) / per_page;
  // Recovering: only the groups whose tables lie in the file; their pages are read.
  while (notes_ != nullptr && groups > 0 &&
         2 + static_cast<std::uint64_t>(groups - 1) * (l_.page_size / 4) + 1 >= l_.physical_pages) {
    --groups;
    l_.page_count = std::min<std::uint32_t>(l_.page_count, groups * per_page + 1);
    note("the page allocation table of logical pages from " +
         std::to_string(groups * per_page + 1) + " lies beyond the end of the file");
  }
  // Every group's pair of PAT pages must lie in the file; checked before the table is sized
  // from the count.
  if (groups > 0 &&
      2 + static_cast<std::uint64_t>(groups - 1) * (l_.page_size / 4) + 1 >= l_.physical_pages) {
    return fail(err, status_io_error,
                "logical page count " + std::to_string(l_.page_count) +
                    " needs page allocation tables beyond the end of the file");
  }
  l_.pat_physical.assign(l_.page_count, 0);
  l_.pat_type.assign(l_.page_count, 0);
  // The pairs of PAT pages lie one group of pages apart through the whole file: each is read
  // alone, with nothing read ahead of it, which on a large file would read much of the file at
  // its open (and, where memory is short, again later).
  scattered_reads scattered(pages_);
  for (std::uint32_t k = 0; k < groups; ++k) {
    // Pairs stand page_size / 4 pages apart, which is the entries of one table page plus the pair
    // itself: 2, 1026, 2050 and so on for 4096-byte pages.
    const std::uint32_t first = 2 + k * (l_.page_size / 4);
    const std::uint8_t* page = nullptr;
    std::uint32_t best = UINT32_MAX;
    std::uint32_t best_count = 0;
    for (std::uint32_t copy = first; copy < first + 2; ++copy) {
      if (int s = pages_.get(copy, &page, err)) return s;
      if (std::memcmp(page, pat_signature, sizeof pat_signature) != 0) continue;
      // The test for "none yet" is needed because a first valid copy with usage count 0 would not
      // beat best_count. On equal counts the first copy stays.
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
    // The loop left the pointer on the second copy, so the chosen one is fetched anew.
    if (int s = pages_.get(best, &page, err)) return s;
    for (std::uint32_t j = 1; j <= per_page; ++j) {
      // Entries count on across groups: with 1022 to a page, entry 1 of group 1 is logical page
      // 1023. The last table page may have more entries than the file has logical pages, and the
      // break leaves those unread.
      const std::uint64_t logical = static_cast<std::uint64_t>(k) * per_page + j;
      if (logical >= l_.page_count) break;
      const std::uint8_t* entry = page + pat_entries + pat_entry_size * (j - 1);
      const std::uint8_t type = get_pref_type(entry);
      if (type == 0) continue;
      // Four types are known by name, and values from page_index up are accepted as well. Anything
      // else nonzero is unknown.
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
      // Physical pages 0 to 3 are the control records and the first table pair, so no logical page
      // may map there.
      if (physical < 4 || physical >= l_.physical_pages) {
        if (notes_ != nullptr) {
          // Only pages that hold records are missed.
          if (type != page_data && type != page_variable) continue;
          note("logical page " + std::to_string(logical) + " maps to physical page " +
               std::to_string(physical) + ", outside the file's " +
               std::to_string(l_.physical_pages) + " pages; the page is not read");
          continue;
        }
        return fail(err, status_io_error,
                    "logical page " + std::to_string(logical) + " maps to physical page " +
                        std::to_string(physical) + ", outside the file's " +
                        std::to_string(l_.physical_pages) + " pages");
      }
      l_.pat_physical[logical] = physical;
      l_.pat_type[logical] = type;
    }
  }
  return status_ok;
}

// Reads the record sizes and every key's segments from the control record copy. In 6.x the key
// attribute table gives the place of each key's first specification; in 5.x the specifications of
// all keys follow one another, and next_spec carries the place from key to key.
int control_record_reader::load_keys(const std::uint8_t* fcr, error* err) {
  l_.record_length = get_u16(fcr + fcr_record_length);
  l_.physical_record_length = get_u16(fcr + fcr_physical_length);
  l_.definition.record_length = l_.record_length;
  l_.definition.record_count = get_hl32(fcr + fcr_record_count);
  const std::uint16_t keys = get_u16(fcr + fcr_key_count);
  // The number of specifications that fit between fcr_specs and the end of the page. It limits the
  // keys, as each has at least one segment, and the segments of all keys together.
  const std::uint32_t max_segments = (l_.page_size - fcr_specs) / spec_size;
  if (keys > 119 || keys > max_segments) {
    return fail(err, status_io_error, "number of keys " + std::to_string(keys) + " is impossible");
  }
  if (l_.record_length < 4 || l_.record_length > l_.page_size) {
    return fail(err, status_io_error,
                "record length " + std::to_string(l_.record_length) + " is impossible for " +
                    std::to_string(l_.page_size) + "-byte pages");
  }
  std::uint32_t kat = 0;
  if (l_.version == 6) {
    kat = get_u16(fcr + fcr_kat_offset);
    if (kat < kat_lowest || kat + 2u * keys > l_.page_size) {
      return fail(err, status_io_error,
                  "key attribute table offset " + hex_text(kat) + " is outside");
    }
  }
  std::uint32_t next_spec = fcr_specs;
  std::uint32_t total_segments = 0;
  l_.definition.keys.clear();
  // An offset of -1 marks a key without duplicate pointers in the slot; check_layout counts the
  // others.
  l_.dup_offsets.assign(keys, -1);
  l_.root_refs.assign(keys, UINT32_MAX);
  const std::uint8_t* acs5 = nullptr;
  for (int k = 0; k < keys; ++k) {
    key_definition key;
    std::uint32_t spec = l_.version == 6 ? get_u16(fcr + kat + 2 * k) : next_spec;
    std::uint32_t stated_length = 0;
    for (int s = 0;; ++s) {
      const std::string where = "key " + std::to_string(k) + " segment " + std::to_string(s);
      // Tested before each specification is read, so a chain of segmented flags that never ends
      // stops at the page end or at the segment limit instead of running past the copy.
      if (spec < fcr_specs || spec + spec_size > l_.page_size || ++total_segments > max_segments) {
        return fail(err, status_io_error, where + ": specification outside the control record");
      }
      const std::uint8_t* p = fcr + spec;
      segment_definition seg;
      seg.flags = get_u16(p + spec_flags);
      seg.length = get_u16(p + spec_length);
      seg.null_value = p[spec_null];
      std::uint16_t stored = get_u16(p + spec_offset);
      if (l_.version == 6) {
        if (stored < 2) {
          return fail(err, status_io_error, where + ": stored offset " + std::to_string(stored));
        }
        // The stored 6.x offset counts the two bytes before the record, and position counts from
        // 1: a stored 6 becomes offset 4 and position 5. In 5.x a stored 4 gives position 5
        // directly.
        stored = static_cast<std::uint16_t>(stored - 2);
      }
      seg.position = static_cast<std::uint16_t>(stored + 1);
      seg.type = (seg.flags & flag_extended) ? p[spec_type] : old_style_type(seg.flags);
      if (int st = check_segment(seg, stored, l_.record_length, where, err)) return st;
      if (seg.flags & flag_alternate) {
        if (l_.version == 6) {
          // The page number is stored high byte first, then low, then middle: bytes 00 05 01 name
          // logical page 261. Zero asks load_acs_v6 for the file's first ACS page.
          const std::uint32_t acs_page = (static_cast<std::uint32_t>(p[spec_acs_page]) << 16) |
                                         (p[spec_acs_page + 2] << 8) | p[spec_acs_page + 1];
          if (int st = load_acs_v6(acs_page, &seg.acs, err)) {
            // Puts the key and segment in front of the reason, since load_acs_v6 does not know
            // which segment asked.
            if (err) err->reason = where + ": " + err->reason;
            return st;
          }
        } else {
          // A 5.x file has one sequence, on page 1, loaded for the first segment that uses it and
          // shared as index 0 by the rest. acs5 only records that this has happened; nothing is
          // read through it later, when the cache may have reused the buffer.
          if (acs5 == nullptr) {
            const std::uint8_t* page1 = nullptr;
            if (int st = pages_.get(1, &page1, err)) return st;
            // Page 1 numbered 1 (hl32), a usage count of 0, and the mark.
            static const std::uint8_t mark[acs_mark_at + 1] = {0, 0, 1, 0, 0, 0, acs_mark};
            if (std::memcmp(page1, mark, sizeof mark) != 0) {
              return fail(err, status_invalid_acs,
                          where + " uses an alternate collating sequence, page 1 holds none");
            }
            acs_table table;
            table.name.assign(reinterpret_cast<const char*>(page1 + acs_name), acs_name_size);
            std::memcpy(table.weights.data(), page1 + acs_weights, table.weights.size());
            l_.definition.acs.push_back(table);
            acs5 = page1;
          }
          seg.acs = 0;
        }
      }
      // Values that belong to the whole key are taken from its first segment's specification only.
      if (s == 0) {
        key.distinct_values = get_hl32(p + spec_distinct);
        l_.root_refs[k] = get_u32(p + spec_root);
        stated_length = get_u16(p + spec_key_length);
        // Only a key with duplicates that is not repeating has a pair of link pointers in each
        // slot; for other keys the offset stays -1.
        if ((seg.flags & flag_duplicates) && !(seg.flags & flag_repeating)) {
          l_.dup_offsets[k] = get_u16(p + spec_dup_offset);
        }
      }
      key.segments.push_back(seg);
      spec += spec_size;
      if (!(seg.flags & flag_segmented)) break;
    }
    next_spec = spec;
    // The length stated in the first specification must equal the sum over the segments, which
    // catches a chain of segments that ends too early or too late.
    if (key.length() != stated_length || stated_length > max_key_length) {
      return fail(err, status_io_error,
                  "key " + std::to_string(k) + ": stated length " + std::to_string(stated_length) +
                      " differs from its segments' " + std::to_string(key.length()));
    }
    l_.definition.keys.push_back(std::move(key));
  }
  // Names come from a fixed-width field; trailing blanks and NULs are cut off here, while those
  // inside a name stay.
  for (auto& table : l_.definition.acs) {
    while (!table.name.empty() && (table.name.back() == ' ' || table.name.back() == '\0')) {
      table.name.pop_back();
    }
  }
  return status_ok;
}

// Gives in index the place of the sequence in definition.acs, loading its page on first use. Some
// failure reasons begin in mid-sentence because load_keys puts the segment's name before them.
int control_record_reader::load_acs_v6(std::uint32_t logical, int* index, error* err) {
  if (logical == 0) {
    // The file's own sequence: the first ACS page of the table.
    for (std::uint32_t l = 1; l < l_.page_count; ++l) {
      if (l_.pat_type[l] == page_acs) {
        logical = l;
        break;
      }
    }
    if (logical == 0) {
      return fail(err, status_invalid_acs, "uses an alternate collating sequence the file lacks");
    }
  }
  if (logical >= l_.page_count || l_.pat_type[logical] != page_acs) {
    return fail(
        err, status_io_error,
        "names logical page " + std::to_string(logical) + " as its ACS, which is no ACS page");
  }
  // acs_pages runs parallel to definition.acs, entry for entry, so segments naming the same page
  // share one table. The two lists must grow together, as they do below.
  for (std::size_t i = 0; i < l_.definition.acs.size(); ++i) {
    if (l_.acs_pages[i] == logical) {
      *index = static_cast<int>(i);
      return status_ok;
    }
  }
  const std::uint8_t* page = nullptr;
  if (int s = l_.map_page(pages_, logical, page_acs, &page, err)) return s;
  if (page[acs_mark_at] != acs_mark) {
    return fail(err, status_io_error,
                "ACS page " + std::to_string(logical) + " lacks its 0xAC mark");
  }
  acs_table table;
  table.name.assign(reinterpret_cast<const char*>(page + acs_name), acs_name_size);
  std::memcpy(table.weights.data(), page + acs_weights, table.weights.size());
  l_.definition.acs.push_back(table);
  l_.acs_pages.push_back(logical);
  *index = static_cast<int>(l_.definition.acs.size() - 1);
  return status_ok;
}

// Checks that the stated slot size can hold the record, the 4-byte variable-part pointer if there
// is one, and 8 bytes for each linked key. For a variable 6.x record of 100 bytes with one such
// key the minimum is 2 + 100 + 4 + 8 = 114; a stated 130 leaves 16 bytes, two reserved pointer
// areas, and a stated 115 is refused.
int control_record_reader::check_layout(error* err) {
  int linked = 0;
  for (int offset : l_.dup_offsets) linked += offset >= 0 ? 1 : 0;
  const std::uint32_t fixed_end =
      l_.data_offset + l_.record_length + (l_.definition.variable ? 4 : 0);
  // The 5.x log key adds 8 bytes; further multiples of 8 are reserved duplicate pointers.
  const std::uint32_t minimum = fixed_end + 8u * linked + 8u * l_.reserved_pointers;
  // The first test must come first: the subtraction is unsigned and would wrap for a length below
  // the minimum.
  if (l_.physical_record_length < minimum || (l_.physical_record_length - minimum) % 8 != 0 ||
      l_.physical_record_length > l_.page_size - data_header) {
    return fail(err, status_io_error,
                "physical record length " + std::to_string(l_.physical_record_length) +
                    " does not fit record length " + std::to_string(l_.record_length) + " with " +
                    std::to_string(linked) + " duplicate pointer pairs");
  }
  l_.reserved_pointers = static_cast<int>((l_.physical_record_length - minimum) / 8);
  for (std::size_t k = 0; k < l_.dup_offsets.size(); ++k) {
    const int offset = l_.dup_offsets[k];
    // Each pair takes 8 bytes, which must lie wholly behind the record and its variable-part
    // pointer and within the slot.
    if (offset >= 0 && (static_cast<std::uint32_t>(offset) < fixed_end ||
                        static_cast<std::uint32_t>(offset) + 8 > l_.physical_record_length)) {
      return fail(err, status_io_error,
                  "key " + std::to_string(k) + ": duplicate pointers at slot offset " +
                      std::to_string(offset) + " lie outside the pointer area");
    }
  }
  // The length is neither zero nor larger than the room after the page header, as checked above,
  // so at least one slot fits on a page.
  l_.slots_per_page = static_cast<int>((l_.page_size - data_header) / l_.physical_record_length);
  return status_ok;
}

// Follows the chain from the control record: each deleted slot begins with the address of the next
// one, and FFFFFFFF ends it. The list is left sorted by address, not in chain order.
int control_record_reader::load_deleted_v5(error* err) {
  const std::uint8_t* fcr = nullptr;
  if (int s = pages_.get(0, &fcr, err)) return s;
  std::uint32_t address = get_hl32(fcr + fcr_deleted);
  const std::uint64_t bound = static_cast<std::uint64_t>(l_.page_count) * l_.slots_per_page;
  l_.deleted.clear();
  while (address != UINT32_MAX) {
    // A chain cannot hold more records than the file has slots. With 10 pages of 4 slots, the walk
    // stops once 41 addresses are collected, so even a loop ends.
    if (l_.deleted.size() > bound) {
      if (notes_ != nullptr) {
        note("the deleted-record chain does not end (a loop); it is followed no further");
        break;
      }
      return fail(err, status_io_error, "the deleted-record chain does not end (a loop)");
    }
    std::uint32_t page = 0;
    int slot = 0;
    const std::uint8_t* bytes = nullptr;
    // page_of_address must succeed before its page is used, which the order of the two tests
    // ensures. The error from data_page is dropped because the message below names the chain's
    // address instead.
    if (l_.page_of_address(address, &page, &slot) != status_ok ||
        l_.data_page(pages_, page, &bytes, nullptr) != status_ok) {
      if (notes_ != nullptr) {
        note("the deleted-record chain points at " + hex_text(address) +
             ", which is no slot; it is followed no further");
        break;
      }
      return fail(err, status_io_error,
                  "the deleted-record chain points at " + hex_text(address) + ", which is no slot");
    }
    l_.deleted.push_back(address);
    // The link is read before any other page is fetched, while the pointer from data_page still
    // holds.
    address = get_hl32(bytes + data_header + slot * l_.physical_record_length);
  }
  std::sort(l_.deleted.begin(), l_.deleted.end());
  if (notes_ != nullptr) {
    // Recovering: a chain that came back to a slot was cut there.
    l_.deleted.erase(std::unique(l_.deleted.begin(), l_.deleted.end()), l_.deleted.end());
  }
  if (std::adjacent_find(l_.deleted.begin(), l_.deleted.end()) != l_.deleted.end()) {
    return fail(err, status_io_error, "the deleted-record chain runs in a loop");
  }
  return status_ok;
}

}  // namespace

// Pass null notes for a strict load. With a list, it gains one entry for each kind of damage
// noted, but unsupported features and impossible key or slot sizes still fail.
int read_control_record(page_cache& pages, file_layout* layout, std::vector<std::string>* notes,
                        error* err) {
  return control_record_reader(pages, *layout, notes).load(err);
}

}  // namespace btrieve
