/*
 * Builds a complete 5.x or 6.x Btrieve file in memory from a definition and a list of records,
 * then puts it on disk in one step. build_file refuses bad input first, lets plan_file settle the
 * place of every page, slot and fragment in a file_plan, and then runs the write functions, which
 * take their positions from that plan and fill a zeroed image. Because the image starts as zeros,
 * fields no function sets stay 0. link_duplicates has to follow write_data_pages, which resets the
 * pointers it fills. No index pages are made: every key's root is written as none. write_file
 * wraps build_file and replaces the target through a temporary file.
 */
#include "btrieve/writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "btrieve/bytes.h"
#include "btrieve/key_order.h"
#include "btrieve/key_types.h"
#include "btrieve/layout.h"

namespace btrieve {
namespace {

using namespace layout;

constexpr std::size_t kat_offset_4096 = 0x0F10;  // where real 6.x engines put the key table

// The usage word of a data page: the 1 that variable pages carry too, combined with the data page
// mark.
constexpr std::uint16_t data_page_usage = usage_data_page | 1;
constexpr std::size_t max_fragments = 255;  // fragment numbers 0 to 254; 0xFF means none

// Returns false so that checks can end in `return fail(...)`; err may be null. record counts from
// 1, and 0 means that the failure belongs to no single record. earlier_record is not touched here:
// check_records sets it itself after a repeated key value.
bool fail(write_error* err, int status, std::string reason, std::size_t record = 0) {
  if (err) {
    err->status = status;
    err->reason = std::move(reason);
    err->record = record;
  }
  return false;
}

// True when equal values of the key are chained through pointers in the record slots: duplicates
// allowed and the repeating flag clear. The first segment's flags speak for the whole key. A key
// without segments must be tolerated, since check_definition computes the slot size before it
// refuses such a key.
bool linked_duplicates(const key_definition& k) {
  if (k.segments.empty()) return false;
  const std::uint16_t f = k.segments.front().flags;
  return (f & flag_duplicates) && !(f & flag_repeating);
}

std::size_t segment_count(const file_definition& def) {
  std::size_t n = 0;
  for (const auto& k : def.keys) n += k.segments.size();
  return n;
}

// Bytes one record takes on a data page: 2 in front in 6.x, the fixed part, 4 for the pointer to
// the variable part, and 8 for each key with linked duplicates. A variable 6.x file with a
// 100-byte fixed part and one such key needs 2 + 100 + 4 + 8 = 114. plan_file lays out the slot in
// the same order, so the two must change together.
std::size_t physical_length(const file_definition& def) {
  std::size_t prl = def.record_length + (def.version == 6 ? 2 : 0) + (def.variable ? 4 : 0);
  for (const auto& k : def.keys) prl += linked_duplicates(k) ? 8 : 0;
  return prl;
}

// Offset of the 6.x key attribute table: where real engines put it on 4096-byte pages, at the
// end of the page on smaller ones (0x0F10 lies beyond a smaller FCR).
std::size_t kat_offset(const file_definition& def) {
  // The table takes 2 bytes a key, so with 3 keys on a 1024-byte page it starts at 1018.
  // check_definition uses this offset as the end of the room for segment specifications.
  if (def.page_size == 4096) return kat_offset_4096;
  return def.page_size - 2 * def.keys.size();
}

std::string key_name(std::size_t k) { return "key " + std::to_string(k); }

std::string segment_name(std::size_t k, std::size_t s) {
  return key_name(k) + " segment " + std::to_string(s);
}

// Fills exactly 8 bytes, padding short names with blanks. A longer name would be cut, which is why
// check_definition refuses it beforehand.
void put_name(std::uint8_t* p, const std::string& name) {
  for (std::size_t i = 0; i < 8; ++i) p[i] = i < name.size() ? name[i] : ' ';
}

// A piece of a record's variable part on a variable page.
struct fragment {
  std::size_t page = 0;    // index among the variable pages
  std::size_t number = 0;  // fragment number on that page
  std::size_t from = 0;    // offset in the record
  std::size_t count = 0;   // data bytes
  // In 6.x this is set on the last fragment too, whose pointer is then written as none.
  bool pointer = false;    // starts with the VPTR of the next fragment
};

struct variable_page {
  // The index is the fragment number. A fragment's place on the page is not stored: it is the sum
  // of the sizes before it, so the order must not change once place() has handed out numbers.
  std::vector<std::size_t> sizes;  // bytes of each fragment, pointer included
  std::size_t used = 0;
};

// Spreads the variable parts over variable pages, packing each page before starting the next.
class fragment_planner {
 public:
  // always_pointer is true for 6.x, where each fragment starts with a pointer, and false for 5.x,
  // where only a fragment that continues elsewhere has one.
  fragment_planner(std::size_t page_size, bool always_pointer)
      : page_size_(page_size), always_pointer_(always_pointer) {}

  // Places one record's variable part, starting on the page the previous call left open, so the
  // result depends on the order of calls. Say a 5.x part has 600 bytes and an empty page has room
  // for 500: the first fragment takes 496 bytes behind a 4-byte pointer, and the other 104 go to a
  // new page without one. A count of 0 gives no fragments.
  std::vector<fragment> place(std::size_t from, std::size_t count) {
    std::vector<fragment> out;
    while (count > 0) {
      // A new page is begun when fewer than 32 data bytes would fit after a pointer, or fewer than
      // the rest when that is shorter. This avoids tiny fragments, and it also means a fragment
      // holds at least one byte, so the loop advances.
      if (pages_.empty() || room(4) < std::min<std::size_t>(count, 32)) pages_.emplace_back();
      fragment f;
      f.page = pages_.size() - 1;
      f.number = pages_.back().sizes.size();
      f.from = from;
      // The rest fits whole if the pointer is left out. When this test fails in 5.x, count exceeds
      // room(0) and so room(4) as well, which means another fragment is certain to follow and the
      // pointer will have a target.
      if (!always_pointer_ && count <= room(0)) {
        f.count = count;
      } else {
        f.pointer = true;
        f.count = std::min(count, room(4));
      }
      pages_.back().sizes.push_back(f.count + (f.pointer ? 4 : 0));
      pages_.back().used += f.count + (f.pointer ? 4 : 0);
      from += f.count;
      count -= f.count;
      out.push_back(f);
    }
    return out;
  }

  const std::vector<variable_page>& pages() const { return pages_; }

 private:
  // Data bytes one more fragment on the current page can take after a header of `header` bytes.
  std::size_t room(std::size_t header) const {
    const variable_page& p = pages_.back();
    // A page with all its fragment numbers taken reports no room, which makes place() open the
    // next one.
    if (p.sizes.size() >= max_fragments) return 0;
    // Directory entries of 2 bytes: one for each fragment already there, one for the new fragment
    // and one for the closing entry that marks where free space begins.
    const std::size_t directory = 2 * (p.sizes.size() + 2);
    const std::size_t taken = variable_header + p.used + directory + header;
    // Compared before subtracting, since the sizes are unsigned and an overfull page would
    // otherwise show enormous room.
    return taken < page_size_ ? page_size_ - taken : 0;
  }

  std::size_t page_size_;
  bool always_pointer_;
  std::vector<variable_page> pages_;
};

using sortable_form = std::vector<std::uint8_t>;

// The sortable form of a record's key value.
sortable_form key_form(const key_definition& key, const std::vector<acs_table>& acs,
                       const std::uint8_t* record) {
  // The raw value is gathered from the record's segments first, then converted with the key's
  // types and collating sequences. Values count as equal when these forms match, even if the raw
  // bytes differ.
  std::vector<std::uint8_t> value(key.length());
  extract_key(key, record, value.data());
  sortable_form out(sortable_width(key));
  make_sortable(key, acs, value.data(), out.data());
  return out;
}

// Values of each key: for every record its sortable form, and which records share it.
struct key_values {
  std::vector<bool> indexed;
  std::map<sortable_form, std::vector<std::size_t>> groups;  // records in the order given
};

std::vector<key_values> collect_keys(const file_definition& def,
                                     const std::vector<record_bytes>& records) {
  std::vector<key_values> out(def.keys.size());
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    out[k].indexed.resize(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
      const key_definition& key = def.keys[k];
      std::vector<std::uint8_t> value(key.length());
      extract_key(key, records[r].data(), value.data());
      // A null value joins no group, so it is not counted among the distinct values, is not
      // chained to other records and never counts as a repeat on a key without duplicates.
      if (is_null_key(key, value.data())) continue;
      out[k].indexed[r] = true;
      out[k].groups[key_form(key, def.acs, records[r].data())].push_back(r);
    }
  }
  return out;
}

// Size of the 5.x file these records make (the layout build_file writes).
std::uint64_t v5_file_size(const file_definition& def, const std::vector<record_bytes>& records) {
  // check_records needs the size before a plan exists, so this repeats the arithmetic of plan_file
  // for 5.x; a change to the layout has to be made in both.
  const std::size_t P = def.page_size;
  fragment_planner planner(P, false);
  if (def.variable) {
    for (const auto& r : records) planner.place(def.record_length, r.size() - def.record_length);
  }
  const std::size_t slots = (P - data_header) / physical_length(def);
  // Rounds up, with one data page even for an empty file: 10 records at 4 slots a page give (10 +
  // 3) / 4 = 3 pages.
  const std::size_t data_pages = std::max<std::size_t>(1, (records.size() + slots - 1) / slots);
  return static_cast<std::uint64_t>(1 + def.acs.size() + data_pages + planner.pages().size()) * P;
}

// Where every part of the file goes, worked out before any byte of it is written. Page numbers are
// 5.x physical ones and 6.x logical ones (physical() maps them).
struct file_plan {
  bool v6 = false;
  std::size_t page_size = 0;
  std::size_t record_length = 0;
  std::size_t slot_size = 0;            // PRL
  std::size_t slots = 0;                // record slots a data page
  std::size_t slot_data = 0;            // offset of the record in its slot
  // 0 can serve as "no pair" because a real pair comes after the record's fixed part and so never
  // starts at offset 0.
  std::vector<std::size_t> dup_offset;  // per key: its duplicate pointer pair in the slot, or 0
  std::vector<std::vector<fragment>> pieces;  // per record: its variable part's fragments
  std::vector<variable_page> variable_pages;
  std::vector<key_values> values;  // per key: the records of each value
  std::size_t acs_pages = 0;
  std::size_t data_pages = 0;
  std::size_t first_data = 0;
  std::size_t first_var = 0;
  std::size_t page_count = 0;  // 5.x pages, 6.x logical pages
  std::size_t per_pat = 0;     // 6.x: logical pages a page allocation table maps
  std::size_t physical_pages = 0;

  // In 6.x, physical pages 0 and 1 hold the control record and its copy, and two table pages
  // precede each group of per_pat logical pages. With 512-byte pages per_pat is 126: logical page
  // 1 lies at 4, page 126 at 129, and page 127 at 132, after the second table pair at 130 and 131.
  // In 5.x both numbers are the same.
  std::size_t physical(std::size_t page) const {
    if (!v6 || page == 0) return page;
    return page + 3 + 2 * ((page - 1) / per_pat);
  }
  std::uint8_t* page_at(std::uint8_t* image, std::size_t page) const {
    return image + physical(page) * page_size;
  }
  // Records fill the data pages in the order given: with 4 slots a page, record 5 (from 0) is in
  // slot 1 of the second data page.
  std::uint8_t* slot_of(std::uint8_t* image, std::size_t record) const {
    return page_at(image, first_data + record / slots) + data_header + (record % slots) * slot_size;
  }
  // The address stored in duplicate pointers. It is built from the logical page number, so in 6.x
  // it is not the offset in the file; slot_of gives the place in the image.
  std::uint32_t address(std::size_t record) const {
    return static_cast<std::uint32_t>((first_data + record / slots) * page_size + data_header +
                                      (record % slots) * slot_size);
  }
  // The type is recorded in 6.x only; a 5.x page header takes just the number.
  void put_page_number(std::uint8_t* p, std::size_t page, std::uint8_t type) const {
    if (v6) {
      put_pref(p, static_cast<std::uint32_t>(page), type);
    } else {
      put_hl32(p, static_cast<std::uint32_t>(page));
    }
  }
};

// Relies on check_definition having passed: that guarantees at least one slot a page, so the
// divisions by slots are sound. The records must have passed check_records too, since their fixed
// length is subtracted from their size.
bool plan_file(const file_definition& def, const std::vector<record_bytes>& records,
               file_plan* plan, write_error* err) {
  file_plan& p = *plan;
  p.v6 = def.version == 6;
  p.page_size = def.page_size;
  p.record_length = def.record_length;
  p.slot_size = physical_length(def);
  p.slots = (p.page_size - data_header) / p.slot_size;
  p.slot_data = p.v6 ? 2 : 0;

  p.dup_offset.assign(def.keys.size(), 0);
  // The pointer pairs follow the fixed part and the variable pointer, in key order. In a 6.x file
  // with fixed records of 100 bytes, the first linked key has its pair at 102 and the second at
  // 110.
  std::size_t next_pair = p.slot_data + p.record_length + (def.variable ? 4 : 0);
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    if (!linked_duplicates(def.keys[k])) continue;
    p.dup_offset[k] = next_pair;
    next_pair += 8;
  }

  fragment_planner planner(p.page_size, p.v6);
  p.pieces.assign(records.size(), {});
  if (def.variable) {
    for (std::size_t r = 0; r < records.size(); ++r) {
      p.pieces[r] = planner.place(p.record_length, records[r].size() - p.record_length);
    }
  }
  p.variable_pages = planner.pages();

  p.acs_pages = def.acs.size();
  // At least one data page exists even without records, so page_count is never below 2 and
  // page_count - 1 is a real page.
  p.data_pages = std::max<std::size_t>(1, (records.size() + p.slots - 1) / p.slots);
  p.first_data = 1 + p.acs_pages;
  p.first_var = p.first_data + p.data_pages;
  p.page_count = p.first_var + p.variable_pages.size();
  // Has to be set before physical() is called, which divides by it in 6.x.
  p.per_pat = p.page_size / 4 - 2;
  p.physical_pages = p.physical(p.page_count - 1) + 1;
  // Record addresses are 32-bit and count logical pages, so the limit applies to page_count and
  // not to physical_pages. With 4096-byte pages, 1048575 pages pass and one more is refused. The
  // test comes before the keys are collected and before the image is allocated.
  if (p.page_count > 0xFFFFFF ||
      static_cast<std::uint64_t>(p.page_count) * p.page_size > 0xFFFFFFFFull) {
    return fail(err, status_disk_full,
                "the file would need " + std::to_string(p.page_count) +
                    " pages, more than record addresses can name");
  }
  p.values = collect_keys(def, records);
  return true;
}

void write_acs_pages(const file_plan& plan, const file_definition& def, std::uint8_t* image) {
  for (std::size_t a = 0; a < plan.acs_pages; ++a) {
    std::uint8_t* p = plan.page_at(image, 1 + a);
    if (plan.v6) {
      put_pref(p, static_cast<std::uint32_t>(1 + a), page_acs);
    } else {
      // check_definition allows a 5.x file one collating sequence, so its page number can only be
      // 1.
      put_hl32(p, 1);
    }
    p[acs_mark_at] = acs_mark;
    put_name(p + acs_name, def.acs[a].name);
    std::copy(def.acs[a].weights.begin(), def.acs[a].weights.end(), p + acs_weights);
  }
}

void write_variable_pages(const file_plan& plan, const std::vector<record_bytes>& records,
                          std::uint8_t* image) {
  const std::size_t P = plan.page_size;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto& fs = plan.pieces[r];
    for (std::size_t i = 0; i < fs.size(); ++i) {
      const fragment& f = fs[i];
      std::uint8_t* p = plan.page_at(image, plan.first_var + f.page);
      std::size_t at = variable_header;
      // Finds the fragment's start by adding up the sizes of those with lower numbers on the same
      // page, pointers included.
      for (std::size_t j = 0; j < f.number; ++j) at += plan.variable_pages[f.page].sizes[j];
      // Taken before `at` moves past the pointer: the directory names the start of the fragment,
      // not of its data.
      std::uint16_t entry = static_cast<std::uint16_t>(at);
      if (f.pointer) {
        if (i + 1 < fs.size()) {
          put_vptr(p + at, static_cast<std::uint32_t>(plan.first_var + fs[i + 1].page),
                   static_cast<std::uint8_t>(fs[i + 1].number));
        } else {
          put_none(p + at);
        }
        // Pointers are optional in 5.x, so the directory entry has to say that one is there. In
        // 6.x every fragment has one and the entry stays a plain offset.
        if (!plan.v6) entry |= fragment_chained;
        at += 4;
      }
      std::copy(records[r].begin() + f.from, records[r].begin() + f.from + f.count, p + at);
      // The directory grows downwards from the end of the page: on a 1024-byte page, fragment 0
      // has its entry at 1022, fragment 1 at 1020 and fragment 2 at 1018.
      put_u16(p + P - 2 - 2 * f.number, entry);
    }
  }
  for (std::size_t v = 0; v < plan.variable_pages.size(); ++v) {
    std::uint8_t* p = plan.page_at(image, plan.first_var + v);
    const variable_page& vp = plan.variable_pages[v];
    plan.put_page_number(p, plan.first_var + v, page_variable);
    put_u16(p + page_usage, 1);
    put_none(p + variable_next);
    put_u16(p + variable_fragment_count, static_cast<std::uint16_t>(vp.sizes.size()));
    // The closing entry, just below the last fragment's, holds the offset where the used part
    // ends. room() keeps 2 bytes free for it.
    put_u16(p + P - 2 - 2 * vp.sizes.size(), static_cast<std::uint16_t>(variable_header + vp.used));
  }
}

// The data pages' headers and every record's slot, its duplicate pointers still none.
void write_data_pages(const file_plan& plan, const file_definition& def,
                      const std::vector<record_bytes>& records, std::uint8_t* image) {
  for (std::size_t d = 0; d < plan.data_pages; ++d) {
    std::uint8_t* p = plan.page_at(image, plan.first_data + d);
    plan.put_page_number(p, plan.first_data + d, page_data);
    put_u16(p + page_usage, data_page_usage);
  }
  const std::size_t RL = plan.record_length;
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::uint8_t* slot = plan.slot_of(image, r);
    // The slot's first two bytes are nonzero for a slot in use; unused slots on the page keep the
    // image's zeros.
    if (plan.v6) put_u16(slot, 1);
    // Only the fixed part goes in the slot; the bytes after it were copied by
    // write_variable_pages.
    std::copy(records[r].begin(), records[r].begin() + RL, slot + plan.slot_data);
    if (def.variable) {
      // A record exactly as long as the fixed part has no fragments, and its pointer says none.
      if (plan.pieces[r].empty()) {
        put_none(slot + plan.slot_data + RL);
      } else {
        put_vptr(slot + plan.slot_data + RL,
                 static_cast<std::uint32_t>(plan.first_var + plan.pieces[r][0].page),
                 static_cast<std::uint8_t>(plan.pieces[r][0].number));
      }
    }
    for (std::size_t k = 0; k < def.keys.size(); ++k) {
      if (plan.dup_offset[k] == 0) continue;
      // Both ends start as none, because the image's zeros would read as an address.
      // link_duplicates then overwrites those that have a neighbour.
      put_none(slot + plan.dup_offset[k]);
      put_none(slot + plan.dup_offset[k] + 4);
    }
  }
}

// Duplicate chains: equal values linked in the order the records were given.
void link_duplicates(const file_plan& plan, const file_definition& def, std::uint8_t* image) {
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    const std::size_t offset = plan.dup_offset[k];
    if (offset == 0) continue;
    for (const auto& [form, rs] : plan.values[k].groups) {
      for (std::size_t i = 0; i < rs.size(); ++i) {
        std::uint8_t* slot = plan.slot_of(image, rs[i]);
        // Previous address first, next address 4 bytes on. For equal values in records 2, 5 and 9,
        // record 5 points back to 2 and on to 9, while the previous of 2 and the next of 9 stay
        // none. Records whose value is null or occurs once keep none in both.
        if (i > 0) put_hl32(slot + offset, plan.address(rs[i - 1]));
        if (i + 1 < rs.size()) put_hl32(slot + offset + 4, plan.address(rs[i + 1]));
      }
    }
  }
}

// The segment specifications of every key, in key order from fcr_specs; 6.x: the key attribute
// table pointing at each key's first.
void write_key_specs(const file_plan& plan, const file_definition& def, std::uint8_t* fcr) {
  const std::size_t P = plan.page_size;
  // Runs on across keys, so the specifications of all keys form one unbroken sequence;
  // check_definition has made sure that it fits.
  std::size_t spec_at = fcr_specs;
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    const key_definition& key = def.keys[k];
    if (plan.v6) put_u16(fcr + kat_offset(def) + 2 * k, static_cast<std::uint16_t>(spec_at));
    for (std::size_t s = 0; s < key.segments.size(); ++s, spec_at += spec_size) {
      const segment_definition& seg = key.segments[s];
      std::uint8_t* spec = fcr + spec_at;
      // What describes the key as a whole is written in its first segment's specification only.
      if (s == 0) {
        const std::size_t entry =
            index_entry_key + key.length() + index_address_size * (plan.dup_offset[k] ? 2 : 1);
        const std::size_t entries = (P - index_header) / entry;
        // No index is built, so there is no root page, although the number of distinct values next
        // to it is real.
        put_none(spec + spec_root);
        put_hl32(spec + spec_distinct, static_cast<std::uint32_t>(plan.values[k].groups.size()));
        put_u16(spec + spec_key_length, key.length());
        put_u16(spec + spec_entry_length, static_cast<std::uint16_t>(entry));
        put_u16(spec + spec_entries, static_cast<std::uint16_t>(entries));
        put_u16(spec + spec_half, static_cast<std::uint16_t>(entries / 2));
        put_u16(spec + spec_dup_offset, static_cast<std::uint16_t>(plan.dup_offset[k]));
        if (plan.v6) spec[spec_key_number] = static_cast<std::uint8_t>(key_number_mark + k);
      }
      put_u16(spec + spec_flags, seg.flags);
      // Positions count from 1 in the definition and from 0 in the file, where they are measured
      // from the start of the slot. Position 5 becomes 4 in 5.x and 6 in 6.x, whose slots have 2
      // bytes before the record.
      put_u16(spec + spec_offset, static_cast<std::uint16_t>(seg.position - 1 + plan.slot_data));
      put_u16(spec + spec_length, seg.length);
      if (seg.flags & flag_alternate) {
        // The page holding the segment's ACS: high, low, middle byte.
        const std::size_t acs_page = 1 + seg.acs;
        // Sequences start on page 1, so index 2 means page 3, stored as 00 03 00; page 256 is
        // stored as 00 00 01.
        spec[spec_acs_page] = static_cast<std::uint8_t>(acs_page >> 16);
        spec[spec_acs_page + 1] = static_cast<std::uint8_t>(acs_page);
        spec[spec_acs_page + 2] = static_cast<std::uint8_t>(acs_page >> 8);
      }
      if (seg.flags & flag_extended) spec[spec_type] = seg.type;
      spec[spec_null] = seg.null_value;
    }
  }
}

// The file control record on page 0 and, in 6.x, its copy on page 1.
void write_control_record(const file_plan& plan, const file_definition& def,
                          std::size_t record_count, std::uint8_t* image) {
  const bool v6 = plan.v6;
  const std::size_t P = plan.page_size;
  std::uint8_t* fcr = image;
  if (v6) {
    std::memcpy(fcr + fcr_signature, signature_v6, sizeof signature_v6);
    // Page 0 gets a usage count of 1 while the copy on page 1 keeps 0, which tells the two apart.
    put_u32(fcr + fcr_usage_count, 1);
  } else {
    fcr[fcr_version_v5] = version_v5_written;
  }
  put_u16(fcr + fcr_page_size, static_cast<std::uint16_t>(P));
  put_none(fcr + fcr_unknown_0c);
  put_none(fcr + fcr_deleted);
  put_u16(fcr + fcr_key_count, static_cast<std::uint16_t>(def.keys.size()));
  put_u16(fcr + fcr_record_length, static_cast<std::uint16_t>(plan.record_length));
  put_u16(fcr + fcr_physical_length, static_cast<std::uint16_t>(plan.slot_size));
  put_hl32(fcr + fcr_record_count, static_cast<std::uint32_t>(record_count));
  // In 6.x the count is of logical pages, so the control record's copy and the allocation tables
  // are left out of it.
  put_hl32(fcr + fcr_page_count,
           static_cast<std::uint32_t>(v6 ? plan.page_count : plan.physical_pages));
  if (!v6) {
    // Records on the last data page: 10 records on 3 pages of 4 slots leave 10 - 8 = 2. An empty
    // file gives 0, so the whole page after its header counts as unused.
    const std::size_t on_last = record_count - (plan.data_pages - 1) * plan.slots;
    put_u16(fcr + fcr_last_data_page,
            static_cast<std::uint16_t>(plan.first_data + plan.data_pages - 1));
    put_u16(fcr + fcr_unused_bytes,
            static_cast<std::uint16_t>(P - data_header - on_last * plan.slot_size));
  }
  if (def.variable) {
    fcr[fcr_variable_marker] = marker_variable;
    // Overwrites the marker just set, so the order of these two lines matters: 5.x keeps the
    // marker, 6.x has none in its place.
    if (v6) put_none(fcr + fcr_variable_marker);
    put_u16(fcr + fcr_file_flags, file_variable);
  }
  if (v6) {
    // There is room for the first sequence's name only; each segment finds its own sequence by the
    // page number in its specification.
    if (!def.acs.empty()) put_name(fcr + fcr_acs_name, def.acs.front().name);
    fcr[fcr_format + 1] = format_v6;
    // The key and segment counts each have one byte here, which the limits of 119 keys and 255
    // segments in check_definition respect.
    fcr[fcr_key_count_again] = static_cast<std::uint8_t>(def.keys.size());
    fcr[fcr_segment_count] = static_cast<std::uint8_t>(segment_count(def));
    put_u16(fcr + fcr_kat_offset, static_cast<std::uint16_t>(kat_offset(def)));
  }
  write_key_specs(plan, def, fcr);
  if (v6) {
    std::uint8_t* copy = image + P;
    // The second page gets the signature and the page size only, not the keys or the counts.
    std::memcpy(copy + fcr_signature, signature_v6, sizeof signature_v6);
    put_u16(copy + fcr_page_size, static_cast<std::uint16_t>(P));
  }
}

// 6.x page allocation tables: one live page and a copy per group of P/4 - 2 logical pages.
void write_page_tables(const file_plan& plan, std::uint8_t* image) {
  const std::size_t P = plan.page_size;
  const std::size_t per_pat = plan.per_pat;
  // Rounds up over the logical pages after page 0, which no table maps. With 512-byte pages and a
  // page_count of 128, 127 pages need (127 + 125) / 126 = 2 groups.
  const std::size_t groups = (plan.page_count - 1 + per_pat - 1) / per_pat;
  for (std::size_t g = 0; g < groups; ++g) {
    // A group spans P/4 physical pages: its two table pages and the P/4 - 2 it maps. This has to
    // agree with physical(), which skips the same pages.
    std::uint8_t* live = image + (2 + g * (P / 4)) * P;
    std::memcpy(live, pat_signature, sizeof pat_signature);
    live[2] = 1;
    put_u32(live + pat_usage_count, 1);
    for (std::size_t j = 1; j <= per_pat; ++j) {
      const std::size_t logical = g * per_pat + j;
      // Type 0 stays on the entries after the file's last page, in the part of the final table
      // that is not used yet.
      std::uint8_t type = 0;
      if (logical < plan.first_data) {
        type = page_acs;
      } else if (logical < plan.first_var) {
        type = page_data;
      } else if (logical < plan.page_count) {
        type = page_variable;
      }
      put_pref(live + pat_entries + pat_entry_size * (j - 1),
               static_cast<std::uint32_t>(plan.physical(logical)), type);
    }
    std::uint8_t* copy = live + P;
    std::copy(live, live + P, copy);
    // The copy differs from the live table in its usage count alone, 0 against 1.
    put_u32(copy + pat_usage_count, 0);
  }
}

}  // namespace

// Checks the length against those the segment's type may be written with. reason may be null and
// is filled only on failure.
bool segment_type_valid(const segment_definition& s, std::string* reason) {
  auto fail = [&](std::string why) {
    if (reason) *reason = std::move(why);
    return false;
  };
  if (s.length == 0) return fail("segment length 0");
  const key_type_info* type = find_key_type(effective_type(s));
  if (type == nullptr) return fail("unknown key type");
  if (type->written.contains(s.length)) return true;
  // "an integer is 1, 2, 4 or 8 bytes long", "an lstring segment needs at least 2 bytes"
  const std::string name(type->name);
  const std::string article = name.find_first_of("aeiou") == 0 ? "an " : "a ";
  // A first entry of 0 means the type has no list of exact lengths, so the text is worded as a
  // minimum.
  if (type->written.only[0] == 0) {
    return fail(article + name + " segment needs " + type->written.text() + " bytes");
  }
  return fail(article + name + " is " + type->written.text() + " bytes long");
}

// Stops at the first fault. The order matters: page size and record length are checked before the
// slot size built from them, and everything here before plan_file, which divides and narrows to 16
// and 8 bits without checks of its own.
bool check_definition(const file_definition& def, write_error* err) {
  if (def.version != 5 && def.version != 6) {
    return fail(err, status_not_btrieve,
                "file version " + std::to_string(def.version) + " (5 or 6)");
  }
  if (def.page_size < page_size_unit || def.page_size > 4096 ||
      def.page_size % page_size_unit != 0) {
    return fail(err, status_page_size_error,
                "page size " + std::to_string(def.page_size) + " (512 to 4096 in steps of 512)");
  }
  if (def.record_length < 4 || def.record_length > 4088) {
    return fail(err, status_invalid_record_length,
                "record length " + std::to_string(def.record_length) + " (4 to 4088)");
  }
  const std::size_t prl = physical_length(def);
  // Also guarantees at least one slot a page, which the later divisions need.
  if (data_header + prl > def.page_size) {
    return fail(err, status_invalid_record_length,
                "a record slot of " + std::to_string(prl) + " bytes does not fit a page of " +
                    std::to_string(def.page_size));
  }
  const std::size_t max_keys = def.version == 5 ? 24 : 119;
  if (def.keys.size() > max_keys) {
    return fail(err, status_invalid_key_count,
                std::to_string(def.keys.size()) + " keys (at most " + std::to_string(max_keys) +
                    " in a " + std::to_string(def.version) + ".x file)");
  }
  const std::size_t segments = segment_count(def);
  // Segment specifications may run to the end of the page in 5.x, but in 6.x they must stop before
  // the key attribute table.
  const std::size_t spec_end = def.version == 5 ? def.page_size : kat_offset(def);
  if (fcr_specs + spec_size * segments > spec_end || (def.version == 6 && segments > 255)) {
    return fail(err, status_invalid_key_count,
                std::to_string(segments) + " key segments do not fit the control record of a " +
                    std::to_string(def.page_size) + "-byte page");
  }
  if (def.version == 5 && def.acs.size() > 1) {
    return fail(err, status_invalid_acs, "a 5.x file holds one alternate collating sequence");
  }
  if (def.acs.size() > 255)
    return fail(err, status_invalid_acs, "too many alternate collating sequences");
  for (const auto& a : def.acs) {
    if (a.name.size() > 8)
      return fail(err, status_invalid_acs, "collating sequence name longer than 8: " + a.name);
  }
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    const key_definition& key = def.keys[k];
    if (key.segments.empty())
      return fail(err, status_invalid_key_length, key_name(k) + " has no segment");
    if (key.length() > max_key_length || key.length() == 0) {
      return fail(err, status_invalid_key_length,
                  key_name(k) + " is " + std::to_string(key.length()) + " bytes long (1 to 255)");
    }
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const segment_definition& seg = key.segments[s];
      const std::string name = segment_name(k, s);
      if (seg.position < 1 || seg.length < 1 ||
          static_cast<std::size_t>(seg.position) + seg.length - 1 > def.record_length) {
        return fail(err, status_invalid_key_position,
                    name + ": position " + std::to_string(seg.position) + ", length " +
                        std::to_string(seg.length) + " outside the record of " +
                        std::to_string(def.record_length) + " bytes");
      }
      const bool last = s + 1 == key.segments.size();
      // True for both mistakes: a last segment that carries the flag and an earlier one that lacks
      // it.
      if (((seg.flags & flag_segmented) != 0) == last) {
        return fail(err, status_invalid_key_length,
                    name + ": the segmented flag belongs on every segment but the last");
      }
      std::string why;
      if (!segment_type_valid(seg, &why))
        return fail(err, status_invalid_key_length, name + ": " + why);
      if (seg.flags & flag_alternate) {
        // write_key_specs turns the index into a page number, so it has to name a sequence that
        // will be written.
        if (seg.acs < 0 || static_cast<std::size_t>(seg.acs) >= def.acs.size()) {
          return fail(err, status_invalid_acs,
                      name + " needs an alternate collating sequence the file lacks");
        }
      }
    }
  }
  return true;
}

// The lengths are checked for all records before anything reads their bytes, since both the size
// calculation and key extraction assume a complete fixed part.
bool check_records(const file_definition& def, const std::vector<record_bytes>& records,
                   write_error* err) {
  const std::size_t max_length = def.variable ? 0xFFFFFF : def.record_length;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::size_t n = records[r].size();
    if (n < def.record_length || n > max_length) {
      return fail(err, status_data_buffer_too_short,
                  "record of " + std::to_string(n) + " bytes; the file's records are " +
                      (def.variable ? "at least " : "") + std::to_string(def.record_length) +
                      " bytes long",
                  r + 1);
    }
  }
  if (def.version == 5) {
    // A 5.x slot has no mark of its own: readers take a slot whose bytes 4 onwards are zero and
    // whose first four bytes, read as a record address, lie inside the file for the first unused
    // slot of its page, and stop there.
    const std::uint64_t size = v5_file_size(def, records);
    for (std::size_t r = 0; r < records.size(); ++r) {
      const std::uint8_t* p = records[r].data();
      // With a record length of 4 the range is empty and the first condition holds for every
      // record, so the address test alone decides. A fixed part of zeros only is refused in any
      // 5.x file, as address 0 is inside it.
      if (std::all_of(p + 4, p + def.record_length, [](std::uint8_t b) { return b == 0; }) &&
          get_hl32(p) < size) {
        return fail(err, status_not_allowed,
                    "a 5.x file cannot hold a record whose fixed part is zero after its first four "
                    "bytes (readers take it for an unused slot)",
                    r + 1);
      }
    }
  }
  const std::vector<key_values> values = collect_keys(def, records);
  // The first repeat in record order decides which record is named.
  std::size_t worst = records.size();
  std::size_t worst_key = 0, first_of = 0;
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    if (def.keys[k].duplicates()) continue;
    for (const auto& [form, rs] : values[k].groups) {
      // Groups list records in the order given, so rs[1] is a value's first repeat. If key 0
      // repeats in records 3 and 7 and key 1 in records 2 and 5, counted from 0, the failure names
      // record 6, key 1, and record 3 as the earlier one. When two keys repeat at the same record,
      // the lower key is named.
      if (rs.size() > 1 && rs[1] < worst) {
        worst = rs[1];
        worst_key = k;
        first_of = rs[0];
      }
    }
  }
  if (worst < records.size()) {
    fail(err, status_duplicate_key,
         "repeats the value of " + key_name(worst_key) + ", which allows no duplicates", worst + 1);
    if (err) err->earlier_record = first_of + 1;
    return false;
  }
  return true;
}

// image is replaced only after every check has passed, so a failure leaves it as it was.
bool build_file(const file_definition& def, const std::vector<record_bytes>& records,
                std::vector<std::uint8_t>* image, write_error* err) {
  if (!check_definition(def, err) || !check_records(def, records, err)) return false;
  file_plan plan;
  if (!plan_file(def, records, &plan, err)) return false;
  image->assign(plan.physical_pages * plan.page_size, 0);
  write_acs_pages(plan, def, image->data());
  write_variable_pages(plan, records, image->data());
  write_data_pages(plan, def, records, image->data());
  link_duplicates(plan, def, image->data());
  write_control_record(plan, def, records.size(), image->data());
  if (plan.v6) write_page_tables(plan, image->data());
  return true;
}

bool write_file(const std::string& path, const file_definition& def,
                const std::vector<record_bytes>& records, write_error* err) {
  std::vector<std::uint8_t> image;
  // The whole image exists before the disk is touched, so refused input leaves no temporary file
  // behind.
  if (!build_file(def, records, &image, err)) return false;
  // The new file is written beside the old one and renamed over it only when complete, so the
  // path holds either what it held before or the whole new file.
  std::string temporary = path + ".tmp-XXXXXX";
  // mkstemp fills in the X's of the name in place. The file is in the target's own directory, as
  // rename cannot cross file systems.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return fail(err, status_create_error,
                "cannot create a file beside " + path + ": " + std::strerror(errno));
  }
  // mkstemp makes the file private; give it the mode a plain new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
  // interrupted call is repeated; any other failure leaves done short of the size, which is tested
  // after the close.
  while (done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Kept now because close can change errno.
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  // A failed close counts as a failed write, since the system may report a write error only then.
  if (done < image.size() || !closed) {
    ::unlink(temporary.c_str());
    return fail(
        err, status_create_error,
        "cannot write " + path + ": " + std::strerror(done < image.size() ? write_errno : errno));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved before unlink, which can overwrite errno, so that the message gives the reason for the
    // failed rename.
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return fail(err, status_create_error,
                "cannot rename into " + path + ": " + std::strerror(rename_errno));
  }
  return true;
}

}  // namespace btrieve
