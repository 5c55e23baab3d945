/*
 * Writes small Btrieve 5.x and 6.x files from a definition and records held in memory, byte by
 * byte and without the engine under test. write_fixture and write_generated both get slot sizes
 * and page places from make_layout, then call emit with a callback that fills one slot at a time.
 * Record addresses follow from the layout alone, so write_fixture can work out variable pointers,
 * duplicate links and the deleted chain before any page is written. Page numbers are logical
 * throughout; in 6.x emit turns them into physical ones and writes the allocation tables that
 * record the mapping. No index pages are written: the header only describes the keys.
 */
#include "tests/btrieve/fixture_writer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "btrieve/bytes.h"

namespace btrieve::testing {

namespace {

// Sizes and places derived from a file definition. make_layout fills all but data_pages, which
// depends on the number of slots and is set by emit in its own copy.
struct layout {
  int version = 5;
  std::uint32_t page_size = 512;
  std::uint32_t data_offset = 0;  // 2 in 6.x
  // Length of a whole slot: usage count (6.x), fixed part, variable pointer and duplicate links,
  // in that order.
  std::uint32_t prl = 0;
  std::uint32_t slots_per_page = 0;
  std::vector<int> dup_offset;  // per key, -1 without linked duplicates
  std::uint32_t acs_pages = 0;
  std::uint32_t first_data = 0;  // logical (6.x) or physical (5.x) page of the first data page
  std::uint32_t data_pages = 0;

  // A page has room for page_size / 4 entries of four bytes, and the 8-byte head takes the place
  // of two: 512 / 4 - 2 = 126.
  std::uint32_t entries_per_pat() const { return page_size / 4 - 2; }
};

// 6.x: physical page of each logical page, walking physical pages from 4 and skipping the
// places of the PAT pairs.
std::vector<std::uint32_t> physical_map(const layout& l, std::uint32_t logical_pages) {
  std::vector<std::uint32_t> map(logical_pages, 0);
  // PAT pairs come every page_size / 4 physical pages. With 512-byte pages that is 128, so they
  // sit at 2 and 3, 130 and 131, 258 and 259.
  const std::uint32_t group = l.page_size / 4;
  std::uint32_t p = 4;
  // Logical numbers start at 1; map[0] stays 0 and has no PAT entry. With 512-byte pages logical 1
  // goes to page 4, logical 126 to 129, and logical 127 skips the second pair and goes to 132.
  for (std::uint32_t logical = 1; logical < logical_pages; ++logical) {
    while ((p - 2) % group < 2) ++p;
    map[logical] = p++;
  }
  return map;
}

// Writes whole pages at given physical numbers, in any order, and remembers how far the file
// reaches. It does not own the FILE; emit closes it.
class page_writer {
 public:
  page_writer(std::FILE* out, std::uint32_t page_size) : out_(out), page_size_(page_size) {}
  bool put(std::uint32_t physical, const std::vector<std::uint8_t>& page) {
    if (std::fseek(out_, static_cast<long>(physical) * page_size_, SEEK_SET) != 0) return false;
    if (std::fwrite(page.data(), 1, page.size(), out_) != page.size()) return false;
    if (physical + 1 > pages_) pages_ = physical + 1;
    return true;
  }
  // Adds zero pages after the highest page written so far. It does not look for gaps below that
  // page.
  bool pad_to(std::uint32_t pages) {
    std::vector<std::uint8_t> zero(page_size_, 0);
    for (std::uint32_t p = pages_; p < pages; ++p) {
      if (!put(p, zero)) return false;
    }
    return true;
  }
  std::uint32_t pages() const { return pages_; }

 private:
  std::FILE* out_;
  std::uint32_t page_size_;
  std::uint32_t pages_ = 0;
};

// 5.x stores the bare page number and ignores type; 6.x stores the number together with the page
// type.
void put_page_number(const layout& l, std::uint8_t* page, std::uint32_t number, std::uint8_t type) {
  if (l.version == 5) {
    put_hl32(page, number);
  } else {
    put_pref(page, number, type);
  }
}

// Lays the slot out from front to back. A 16-byte record with one linked duplicate key gives in
// 6.x 2 + 16 + 8 = 26 bytes, with the links at offset 18, and (512 - 6) / 26 = 19 slots on a page.
// One slot must fit a page, since the other functions divide by slots_per_page.
layout make_layout(const file_definition& d) {
  layout l;
  l.version = d.version;
  l.page_size = d.page_size;
  l.data_offset = d.version == 6 ? 2 : 0;
  std::uint32_t end = l.data_offset + d.record_length + (d.variable ? 4 : 0);
  for (const auto& k : d.keys) {
    // The first segment's flags decide for the whole key. A key with repeating duplicates keeps no
    // links in the record, so it takes no room in the slot.
    const bool linked = !k.segments.empty() && (k.segments[0].flags & flag_duplicates) &&
                        !(k.segments[0].flags & flag_repeating);
    l.dup_offset.push_back(linked ? static_cast<int>(end) : -1);
    if (linked) end += 8;
  }
  l.prl = end;
  l.slots_per_page = (l.page_size - 6) / l.prl;
  l.acs_pages = static_cast<std::uint32_t>(d.acs.size());
  // Page 0 is the header and the collating tables follow from page 1, so data starts right after
  // them.
  l.first_data = 1 + l.acs_pages;
  return l;
}

// Builds the header page. Most offsets are the same in both formats; the branches on version cover
// the signature, the deleted chain and the key attribute table.
std::vector<std::uint8_t> make_fcr(const layout& l, const file_definition& d, std::uint32_t records,
                                   std::uint32_t page_count, std::uint32_t first_deleted) {
  std::vector<std::uint8_t> fcr(l.page_size, 0);
  if (l.version == 6) {
    fcr[0] = 'F';
    fcr[1] = 'C';
    // The count is 1 here and stays 0 in the copy that emit puts on page 1, so this page has the
    // higher count of the two.
    put_u32(fcr.data() + 4, 1);
  } else {
    fcr[7] = 4;
    put_u16(fcr.data() + 0x24, 1);
  }
  put_u16(fcr.data() + 0x08, static_cast<std::uint16_t>(l.page_size));
  put_hl32(fcr.data() + 0x10, first_deleted);
  // 6.x has no deleted chain here: a free slot is known by its usage count of 0.
  if (l.version == 6) put_none(fcr.data() + 0x10);
  put_u16(fcr.data() + 0x14, static_cast<std::uint16_t>(d.keys.size()));
  put_u16(fcr.data() + 0x16, d.record_length);
  put_u16(fcr.data() + 0x18, static_cast<std::uint16_t>(l.prl));
  put_hl32(fcr.data() + 0x1A, records);
  put_hl32(fcr.data() + 0x26, page_count);
  if (d.variable) {
    put_u16(fcr.data() + 0x106, 0x0001);
    if (l.version == 5)
      fcr[0x38] = 0xFF;
    else
      put_none(fcr.data() + 0x38);
  }
  if (l.version == 6 && !d.acs.empty()) {
    std::memcpy(fcr.data() + 0x3C, d.acs[0].name.data(),
                std::min<std::size_t>(8, d.acs[0].name.size()));
  }
  std::uint32_t spec = 0x110;
  std::size_t total_segments = 0;
  // The segments are counted in a pass of their own because the table's place depends on the
  // total: three segments on a 512-byte page put it at 0x110 + 90 = 362.
  for (const auto& key : d.keys) total_segments += key.segments.size();
  // The key attribute table sits at 0x0F10 as in real files where the page has room, otherwise
  // right after the segment specifications.
  const std::uint32_t kat =
      l.page_size >= 4096 ? 0x0F10 : 0x110 + 30 * static_cast<std::uint32_t>(total_segments);
  total_segments = 0;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    const auto& key = d.keys[k];
    // One 2-byte entry per key: the offset of the key's first segment specification.
    if (l.version == 6) put_u16(fcr.data() + kat + 2 * k, static_cast<std::uint16_t>(spec));
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const auto& seg = key.segments[s];
      std::uint8_t* p = fcr.data() + spec;
      // Values that belong to the whole key are stored in its first segment's specification; later
      // segments leave these fields zero.
      if (s == 0) {
        put_none(p);
        put_hl32(p + 0x04, key.distinct_values);
        put_u16(p + 0x0A, key.length());
        // Length of an index entry: a 6-byte key takes 18 bytes with linked duplicates and 14
        // without. For 18 on a 512-byte page the two fields below become 500 / 18 = 27 entries at
        // most and 13 as the half.
        const std::uint16_t entry =
            static_cast<std::uint16_t>(key.length() + (l.dup_offset[k] >= 0 ? 12 : 8));
        put_u16(p + 0x0C, entry);
        put_u16(p + 0x0E, static_cast<std::uint16_t>((l.page_size - 12) / entry));
        put_u16(p + 0x10, static_cast<std::uint16_t>((l.page_size - 12) / entry / 2));
        if (l.dup_offset[k] >= 0) put_u16(p + 0x12, static_cast<std::uint16_t>(l.dup_offset[k]));
        if (l.version == 6) p[0x18] = static_cast<std::uint8_t>(0x80 + k);
      }
      put_u16(p + 0x08, seg.flags);
      // Positions count from 1 in the definition but are stored as offsets in the slot: position 5
      // becomes 4 in 5.x and 6 in 6.x, where the usage count comes first.
      put_u16(p + 0x14, static_cast<std::uint16_t>(seg.position - 1 + l.data_offset));
      put_u16(p + 0x16, seg.length);
      if (seg.acs >= 0) {
        // In 6.x table n is on page 1 + n. In 5.x each segment with a table points at page 1, so
        // it uses the first table.
        const std::uint32_t page = l.version == 6 ? 1 + seg.acs : 1;
        // The three bytes of the page number are stored high, low, middle.
        p[0x19] = static_cast<std::uint8_t>(page >> 16);
        p[0x1A] = static_cast<std::uint8_t>(page);
        p[0x1B] = static_cast<std::uint8_t>(page >> 8);
      }
      p[0x1C] = seg.type;
      p[0x1D] = seg.null_value;
      spec += 30;
      ++total_segments;
    }
  }
  if (l.version == 6) {
    fcr[0x76] = static_cast<std::uint8_t>(d.keys.size());
    fcr[0x77] = static_cast<std::uint8_t>(total_segments);
    put_u16(fcr.data() + 0x78, static_cast<std::uint16_t>(kat));
  }
  return fcr;
}

std::vector<std::uint8_t> make_acs_page(const layout& l, const acs_table& t, std::uint32_t page) {
  std::vector<std::uint8_t> bytes(l.page_size, 0);
  if (l.version == 5) {
    const std::uint8_t head[6] = {0, 0, 1, 0, 0, 0};
    std::memcpy(bytes.data(), head, 6);
  } else {
    put_pref(bytes.data(), page, 0x41);
  }
  bytes[6] = 0xAC;
  // Names shorter than eight characters are filled up with blanks, longer ones are cut.
  std::memset(bytes.data() + 7, ' ', 8);
  std::memcpy(bytes.data() + 7, t.name.data(), std::min<std::size_t>(8, t.name.size()));
  std::memcpy(bytes.data() + 0x0F, t.weights.data(), 256);
  return bytes;
}

// Writes FCR (and copies), PAT, ACS pages and data pages. fill(slot, bytes) fills one slot
// (PRL bytes, zero on entry). extra holds further pages (variable pages) by logical number.
bool emit(const std::string& path, const file_definition& d, const layout& l_in,
          std::uint32_t slots, std::uint32_t records, std::uint32_t first_deleted,
          const std::function<void(std::uint32_t, std::uint8_t*)>& fill,
          const std::map<std::uint32_t, std::vector<std::uint8_t>>& extra) {
  layout l = l_in;
  // Rounds up, and an empty file still gets one data page. With 19 slots a page, 20 slots take two
  // pages.
  l.data_pages = slots == 0 ? 1 : (slots + l.slots_per_page - 1) / l.slots_per_page;
  std::uint32_t logical_pages = l.first_data + l.data_pages;
  // The map is sorted, so its last key is the highest variable page. The physical map must reach
  // that far too.
  if (!extra.empty()) logical_pages = std::max(logical_pages, extra.rbegin()->first + 1);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  page_writer w(out.get(), l.page_size);
  std::vector<std::uint32_t> map;
  if (l.version == 6) map = physical_map(l, logical_pages);
  auto phys = [&](std::uint32_t logical) { return l.version == 6 ? map[logical] : logical; };

  std::vector<std::uint8_t> page(l.page_size);
  for (std::uint32_t i = 0; i < l.data_pages; ++i) {
    // The buffer is reused for every data page, so it is cleared first: fill relies on zeroed
    // slots, and the slots past the last record must stay zero.
    std::fill(page.begin(), page.end(), 0);
    const std::uint32_t number = l.first_data + i;
    put_page_number(l, page.data(), number, 0x44);
    put_u16(page.data() + 4, 0x8001);
    for (std::uint32_t s = 0; s < l.slots_per_page; ++s) {
      const std::uint32_t index = i * l.slots_per_page + s;
      if (index >= slots) break;
      fill(index, page.data() + 6 + s * l.prl);
    }
    if (!w.put(phys(number), page)) return false;
  }
  for (const auto& [number, bytes] : extra) {
    if (!w.put(phys(number), bytes)) return false;
  }
  for (std::size_t a = 0; a < d.acs.size(); ++a) {
    if (!w.put(phys(1 + static_cast<std::uint32_t>(a)), make_acs_page(l, d.acs[a], 1 + a)))
      return false;
  }
  if (l.version == 5) {
    if (!w.put(0,
               make_fcr(l, d, records, std::max<std::uint32_t>(logical_pages, 2), first_deleted)))
      return false;
    if (!w.pad_to(2)) return false;
    return true;
  }
  // PAT groups.
  const std::uint32_t per = l.entries_per_pat();
  // Logical page 0 is not mapped, hence the - 1; the rest rounds up. For 301 logical pages this is
  // (300 + 125) / 126 = 3 pairs.
  const std::uint32_t groups = (logical_pages - 1 + per - 1) / per;
  for (std::uint32_t k = 0; k < std::max<std::uint32_t>(groups, 1); ++k) {
    std::vector<std::uint8_t> pat(l.page_size, 0);
    pat[0] = 'P';
    pat[1] = 'P';
    pat[2] = 1;
    put_u32(pat.data() + 4, 1);
    for (std::uint32_t j = 1; j <= per; ++j) {
      const std::uint32_t logical = k * per + j;
      std::uint8_t type = 0;
      // Entries past the last logical page get a filler page number and type 0; those in use are
      // overwritten just below.
      std::uint32_t physical = logical + 3;
      if (logical < logical_pages) {
        physical = map[logical];
        // The type follows from the logical number: tables first, then data pages, then the
        // variable pages held in extra.
        if (logical <= l.acs_pages)
          type = 0x41;
        else if (logical < l.first_data + l.data_pages)
          type = 0x44;
        else if (extra.count(logical))
          type = 0x56;
      }
      // Entry 1 goes to offset 8, right after the head.
      put_pref(pat.data() + 4 * j + 4, physical, type);
    }
    const std::uint32_t at = 2 + k * (l.page_size / 4);
    if (!w.put(at, pat)) return false;
    // The second page of the pair has the same entries but a count of 0, so the first has the
    // higher count.
    pat[4] = 0;
    if (!w.put(at + 1, pat)) return false;
  }
  std::vector<std::uint8_t> copy(l.page_size, 0);
  copy[0] = 'F';
  copy[1] = 'C';
  put_u16(copy.data() + 8, static_cast<std::uint16_t>(l.page_size));
  if (!w.put(0, make_fcr(l, d, records, logical_pages, UINT32_MAX))) return false;
  if (!w.put(1, copy)) return false;
  return w.pad_to(5);
}

}  // namespace

segment_definition segment(std::uint16_t position, std::uint16_t length, std::uint8_t type,
                           std::uint16_t flags, int acs, std::uint8_t null_value) {
  segment_definition s;
  s.position = position;
  s.length = length;
  s.type = type;
  // Every segment is marked extended, and the flag for a collating table follows from acs, so
  // callers need not pass either flag.
  s.flags = static_cast<std::uint16_t>(flags | flag_extended | (acs >= 0 ? flag_alternate : 0));
  s.acs = acs;
  s.null_value = null_value;
  return s;
}

key_definition key(std::vector<segment_definition> segments) {
  key_definition k;
  // All segments but the last are marked as continued by the next. Writing i + 1 < size() keeps an
  // empty list from wrapping around to a huge count.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) segments[i].flags |= flag_segmented;
  k.segments = std::move(segments);
  return k;
}

// Takes the records in physical order, deleted ones included: the index of a record fixes its
// slot. Live records must be long enough to cover the key segments of linked duplicate keys,
// because their values are cut from the bytes when no chains are given.
bool write_fixture(const std::string& path, const fixture& f) {
  const file_definition& d = f.definition;
  const layout l = make_layout(d);
  const auto slots = static_cast<std::uint32_t>(f.records.size());
  const std::uint32_t data_pages =
      slots == 0 ? 1 : (slots + l.slots_per_page - 1) / l.slots_per_page;
  // An address is a byte offset made from the logical page. With 19 slots of 26 bytes and data
  // from page 1, record 20 is at 2 * 512 + 6 + 26 = 1056.
  auto address = [&](std::uint32_t index) {
    const std::uint32_t page = l.first_data + index / l.slots_per_page;
    return page * l.page_size + 6 + (index % l.slots_per_page) * l.prl;
  };
  // Variable pages, after the data pages.
  std::map<std::uint32_t, std::vector<std::uint8_t>> extra;
  std::vector<std::array<std::uint8_t, 4>> vptrs(f.records.size());
  std::uint32_t next_page = l.first_data + data_pages;
  std::vector<std::uint8_t>* current = nullptr;
  std::uint32_t current_number = 0, used = 0, fragments = 0;
  // Closes the open variable page: stores the number of fragments and one last offset, where the
  // free space begins, which marks the end of the last fragment. It must run before another page
  // is opened and once after the last record.
  auto finish_page = [&]() {
    if (current == nullptr) return;
    put_u16(current->data() + 0x0A, static_cast<std::uint16_t>(fragments));
    // The table of offsets grows down from the end of the page: fragment n has its entry at
    // page_size - 2 - 2n.
    put_u16(current->data() + l.page_size - 2 - 2 * fragments, static_cast<std::uint16_t>(used));
    current = nullptr;
  };
  auto new_page = [&]() {
    finish_page();
    current_number = next_page++;
    // Points into the map. Adding further pages to a std::map does not move the ones already
    // there.
    current = &extra[current_number];
    current->assign(l.page_size, 0);
    put_page_number(l, current->data(), current_number, 0x56);
    put_u16(current->data() + 4, 1);
    put_none(current->data() + 6);
    used = 0x0C;
    fragments = 0;
  };
  for (std::size_t r = 0; r < f.records.size(); ++r) {
    put_none(vptrs[r].data());
    const auto& bytes = f.records[r].bytes;
    if (!d.variable || f.records[r].deleted || bytes.size() <= d.record_length) continue;
    // Cut into pieces; write them last piece first so each knows the pointer of the next.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    // Steps on by fragment_limit, which must be above 0 for the loop to end.
    for (std::size_t at = d.record_length; at < bytes.size(); at += f.fragment_limit) {
      pieces.emplace_back(at, std::min(f.fragment_limit, bytes.size() - at));
    }
    std::array<std::uint8_t, 4> next{};
    put_none(next.data());
    for (std::size_t i = pieces.size(); i-- > 0;) {
      const bool last = i + 1 == pieces.size();
      // In 6.x every piece starts with a pointer, which is none in the last one. In 5.x the last
      // piece has no pointer.
      const bool pointer = l.version == 6 || !last;
      const std::size_t need = pieces[i].second + (pointer ? 4 : 0);
      // Besides the piece there must be room for its offset, the closing offset of finish_page and
      // two spare bytes. On a 512-byte page four pieces of 104 bytes fit, and the fifth would need
      // 428 + 104. A piece must fit an empty page: here that allows 494 bytes with its pointer.
      if (current == nullptr || used + need + 2 * (fragments + 2) + 2 > l.page_size) new_page();
      const std::uint32_t at = used;
      if (pointer) {
        std::memcpy(current->data() + at, next.data(), 4);
      }
      std::memcpy(current->data() + at + (pointer ? 4 : 0), bytes.data() + pieces[i].first,
                  pieces[i].second);
      std::uint16_t entry = static_cast<std::uint16_t>(at);
      // In 5.x the top bit of the offset tells that the fragment begins with a pointer.
      if (l.version == 5 && pointer) entry |= 0x8000;
      put_u16(current->data() + l.page_size - 2 - 2 * fragments, entry);
      put_vptr(next.data(), current_number, static_cast<std::uint8_t>(fragments));
      ++fragments;
      used += static_cast<std::uint32_t>(need);
    }
    // The pieces were written from last to first, so next now points at the first one, which is
    // where the record must lead.
    vptrs[r] = next;
  }
  finish_page();

  // Duplicate chains.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> links(d.keys.size());
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    if (l.dup_offset[k] < 0) continue;
    // Each pair is the address of the previous and of the next record in the chain, with
    // UINT32_MAX for none. Deleted records keep both as none.
    links[k].assign(f.records.size(), {UINT32_MAX, UINT32_MAX});
    std::vector<std::vector<int>> chains;
    if (k < f.chains.size() && !f.chains[k].empty()) {
      // Chains given by the test are written as they stand, unchecked, so it can ask for an
      // unusual order or for broken chains.
      chains = f.chains[k];
    } else {
      std::map<std::vector<std::uint8_t>, std::size_t> by_value;
      for (std::size_t r = 0; r < f.records.size(); ++r) {
        if (f.records[r].deleted) continue;
        std::vector<std::uint8_t> value;
        for (const auto& s : d.keys[k].segments) {
          value.insert(value.end(), f.records[r].bytes.begin() + s.position - 1,
                       f.records[r].bytes.begin() + s.position - 1 + s.length);
        }
        // emplace leaves an existing entry alone, so a value seen before leads to its first chain
        // and a new one gets the next index. Values are compared as raw bytes, without any
        // collating table.
        auto [it, added] = by_value.emplace(value, chains.size());
        if (added) chains.emplace_back();
        chains[it->second].push_back(static_cast<int>(r));
      }
    }
    for (const auto& chain : chains) {
      for (std::size_t i = 0; i < chain.size(); ++i) {
        // For the chain 3, 0, 2, record 0 gets the address of record 3 as previous and that of
        // record 2 as next.
        links[k][chain[i]] = {i == 0 ? UINT32_MAX : address(chain[i - 1]),
                              i + 1 == chain.size() ? UINT32_MAX : address(chain[i + 1])};
      }
    }
  }

  // 5.x deleted chain, in physical order.
  std::uint32_t first_deleted = UINT32_MAX;
  std::vector<std::uint32_t> next_deleted(f.records.size(), UINT32_MAX);
  std::uint32_t live = 0;
  // Goes backward so that each deleted record links to the one after it, and first_deleted ends as
  // the lowest.
  for (std::size_t r = f.records.size(); r-- > 0;) {
    if (!f.records[r].deleted) {
      ++live;
      continue;
    }
    next_deleted[r] = first_deleted;
    first_deleted = address(static_cast<std::uint32_t>(r));
  }
  auto fill = [&](std::uint32_t index, std::uint8_t* slot) {
    const auto& rec = f.records[index];
    if (rec.deleted) {
      // In 5.x the first four bytes of a deleted slot hold the address of the next deleted one.
      if (l.version == 5) put_hl32(slot, next_deleted[index]);
      return;  // 6.x: usage count 0, all zero
    }
    if (l.version == 6) put_u16(slot, 1);
    // Copies the fixed part alone; the tail is already on the variable pages. A shorter record
    // leaves the rest of its slot zero.
    std::memcpy(slot + l.data_offset, rec.bytes.data(),
                std::min<std::size_t>(rec.bytes.size(), d.record_length));
    if (d.variable) std::memcpy(slot + l.data_offset + d.record_length, vptrs[index].data(), 4);
    for (std::size_t k = 0; k < d.keys.size(); ++k) {
      if (l.dup_offset[k] < 0) continue;
      put_hl32(slot + l.dup_offset[k], links[k][index].first);
      put_hl32(slot + l.dup_offset[k] + 4, links[k][index].second);
    }
  };
  // slots counts the deleted records too and sets the number of data pages; live goes into the
  // header as the record count.
  return emit(path, d, l, slots, live, first_deleted, fill, extra);
}

// Writes a file whose records are made one at a time, in ascending order of index, so large files
// need not be held in memory. It returns false for variable records and linked duplicates, whose
// pointers depend on other pages or records.
bool write_generated(const std::string& path, const file_definition& definition, std::size_t count,
                     const std::function<void(std::size_t index, std::uint8_t* record)>& make) {
  if (definition.variable) return false;
  const layout l = make_layout(definition);
  for (int offset : l.dup_offset) {
    if (offset >= 0) return false;
  }
  auto fill = [&](std::uint32_t index, std::uint8_t* slot) {
    if (l.version == 6) put_u16(slot, 1);
    // make gets a zeroed area past the usage count and may write at most record_length bytes; the
    // next slot follows directly.
    make(index, slot + l.data_offset);
  };
  return emit(path, definition, l, static_cast<std::uint32_t>(count),
              static_cast<std::uint32_t>(count), UINT32_MAX, fill, {});
}

}  // namespace btrieve::testing
