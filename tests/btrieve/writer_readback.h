// A small reader of data-only Btrieve files for the writer's tests, written from the format
// notes on its own (it shares only the byte helpers with the writer): the live control record,
// the page allocation tables, the records in physical order, their variable parts and the
// duplicate pointer pairs of each slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/bytes.h"

namespace writer_readback {

using record_bytes = std::vector<std::uint8_t>;

// Holds a copy of the specification, so it does not depend on the image after reading. The flags
// are a 16-bit value at offset 8.
struct segment_spec {
  std::vector<std::uint8_t> raw;  // the 30 bytes
  std::uint16_t flags() const { return btrieve::get_u16(&raw[0x08]); }
};

// The vectors records, addresses and slots run in parallel: index i is the same record in each.
// Since fcr points into the image given to read, the image must outlive this struct and must not
// be resized.
struct contents {
  int version = 0;
  std::size_t page_size = 0;
  std::size_t record_length = 0, physical_length = 0;
  std::uint32_t record_count = 0, page_count = 0;
  bool variable = false;
  const std::uint8_t* fcr = nullptr;  // the live control record
  std::vector<std::vector<segment_spec>> keys;
  std::vector<record_bytes> records;
  std::vector<std::uint32_t> addresses;
  std::vector<std::vector<std::uint8_t>> slots;  // each record's whole slot
  std::vector<std::uint8_t> pat_types;           // 6.x: per logical page
};

// Reads `image`; false with *why on anything out of place.
inline bool read(const std::vector<std::uint8_t>& image, contents* c, std::string* why) {
  using namespace btrieve;
  // Stores the reason and returns false, so a failed check can leave read in one statement.
  auto bad = [&](const std::string& w) {
    *why = w;
    return false;
  };
  // The fixed header fields read below lie under offset 0x108, so 512 bytes are enough to reach
  // them before the page size is known.
  if (image.size() < 512) return bad("shorter than a page");
  const std::uint8_t* f = image.data();
  c->version = (f[0] == 'F' && f[1] == 'C') ? 6 : 5;
  c->page_size = get_u16(f + 8);
  const std::size_t P = c->page_size;
  if (P < 512 || P % 512 || image.size() % P) return bad("page size");
  const std::size_t pages = image.size() / P;
  auto page = [&](std::size_t n) { return image.data() + n * P; };
  // A PAT page has an 8-byte header followed by 4-byte entries: 512 / 4 - 2 gives 126 entries.
  std::size_t per_pat = P / 4 - 2;
  if (c->version == 6) {
    if (pages < 5) return bad("6.x file of fewer than five pages");
    // In 6.x, pages 0 and 1 are two copies of the control record. The one with the higher counter
    // at offset 4 is live, and page 0 wins a tie.
    if (get_u32(page(1) + 4) > get_u32(page(0) + 4)) f = page(1);
  }
  c->fcr = f;
  c->record_length = get_u16(f + 0x16);
  c->physical_length = get_u16(f + 0x18);
  c->record_count = get_hl32(f + 0x1A);
  c->page_count = get_hl32(f + 0x26);
  c->variable = (get_u16(f + 0x106) & 1) != 0;
  // The 6 is the data page header. Refusing zero here also protects the division that counts slots
  // per page.
  if (c->physical_length == 0 || c->physical_length + 6 > P) return bad("physical length");
  // 6.x: logical page -> physical page through the live PAT of its group.
  std::vector<std::size_t> physical;
  if (c->version == 6) {
    physical.assign(c->page_count, 0);
    c->pat_types.assign(c->page_count, 0);
    for (std::size_t l = 1; l < c->page_count; ++l) {
      // A group is two PAT copies and the pages they map, P / 4 pages together. With 512-byte
      // pages, logical page 126 is entry 126 of group 0, and page 127 is entry 1 of group 1, whose
      // PAT copies are pages 130 and 131.
      const std::size_t g = (l - 1) / per_pat, j = l - g * per_pat;
      const std::size_t a = 2 + g * (P / 4);
      if (a + 1 >= pages) return bad("PAT page beyond the file");
      const std::uint8_t* pa = page(a);
      const std::uint8_t* pb = page(a + 1);
      if (pa[0] != 'P' || pa[1] != 'P' || pb[0] != 'P' || pb[1] != 'P') return bad("PAT mark");
      const std::uint8_t* pat = get_u32(pb + 4) > get_u32(pa + 4) ? pb : pa;
      // Entries count from 1, so entry 1 lies at offset 8, right behind the header.
      physical[l] = get_pref_page(pat + 4 * j + 4);
      c->pat_types[l] = get_pref_type(pat + 4 * j + 4);
      // An entry of type 0 is unused, so its page number is not checked.
      if (c->pat_types[l] != 0 && physical[l] >= pages) return bad("PAT entry beyond the file");
    }
  } else if (c->page_count != pages) {
    return bad("5.x page count differs from the file size");
  }
  // Logical (6.x) or physical (5.x) page, checked against its own header.
  auto mapped = [&](std::size_t n, std::uint8_t type) -> const std::uint8_t* {
    // A 5.x page is looked up by number alone, so the caller has to check what kind of page it
    // got. In 6.x the PAT entry and the page's own header must both agree with the number and type
    // asked for.
    if (c->version == 5) return n < pages ? page(n) : nullptr;
    if (n == 0 || n >= c->page_count || c->pat_types[n] != type) return nullptr;
    const std::uint8_t* p = page(physical[n]);
    if (get_pref_page(p) != n || get_pref_type(p) != type) return nullptr;
    return p;
  };

  // Key segment specifications.
  const std::size_t nkeys = get_u16(f + 0x14);
  // In 5.x the specifications of successive keys follow one another from here, so the offset
  // carries over from key to key. In 6.x it is replaced by an entry of the offset array that 0x78
  // points to.
  std::size_t at = 0x110;
  for (std::size_t k = 0; k < nkeys; ++k) {
    if (c->version == 6) {
      if (f[0x76] != nkeys) return bad("FCR 0x76");
      at = get_u16(f + get_u16(f + 0x78) + 2 * k);
    }
    std::vector<segment_spec> segs;
    for (;;) {
      if (at + 30 > P) return bad("segment specification beyond the page");
      segs.push_back({std::vector<std::uint8_t>(f + at, f + at + 30)});
      at += 30;
      // Bit 0x10 means that another segment of this key follows.
      if (!(segs.back().flags() & 0x10)) break;
    }
    c->keys.push_back(segs);
  }

  // Records in physical order.
  const std::size_t data_offset = c->version == 6 ? 2 : 0;
  const std::size_t slots = (P - 6) / c->physical_length;
  for (std::size_t n = 1; n < (c->version == 6 ? c->page_count : pages); ++n) {
    const std::uint8_t* p = nullptr;
    if (c->version == 6) {
      if (c->pat_types[n] != 'D') continue;
      p = mapped(n, 'D');
      if (!p) return bad("data page header");
    } else {
      p = page(n);
      if (!(p[5] & 0x80)) continue;
      if (get_hl32(p) != n) return bad("5.x data page number");
    }
    // Reading stops at the record count, because a 5.x slot has no usage count to tell a free slot
    // from a record.
    for (std::size_t s = 0; s < slots && c->records.size() < c->record_count; ++s) {
      const std::uint8_t* slot = p + 6 + s * c->physical_length;
      if (c->version == 6 && get_u16(slot) == 0) continue;
      record_bytes rec(slot + data_offset, slot + data_offset + c->record_length);
      if (c->variable) {
        const std::uint8_t* vp = slot + data_offset + c->record_length;
        std::size_t guard = 0;
        while (!is_none(vp)) {
          // Bounds the walk, so a chain that returns to an earlier fragment ends in an error and
          // not in an endless loop.
          if (++guard > 255 * pages) return bad("variable chain loops");
          const std::uint8_t* v = mapped(get_vptr_page(vp), 'V');
          if (!v || (c->version == 5 && (v[5] & 0x80))) return bad("variable page");
          const std::size_t frag = get_vptr_fragment(vp);
          const std::size_t m = get_u16(v + 0x0A);
          // The directory has m + 1 entries; the extra one marks where the last fragment ends.
          if (frag >= m || 2 + 2 * (m + 1) > P) return bad("fragment number");
          // The directory grows down from the page end: fragment 0 is at P - 2, fragment 1 at P -
          // 4.
          const std::uint16_t e = get_u16(v + P - 2 - 2 * frag);
          if (e == 0xFFFF) return bad("unused fragment");
          // A fragment ends where the next used entry begins, so unused entries are skipped. If
          // none is found, end stays 0 and the bounds check below fails.
          std::size_t end = 0;
          for (std::size_t g = frag + 1; g <= m; ++g) {
            const std::uint16_t x = get_u16(v + P - 2 - 2 * g);
            if (x != 0xFFFF) {
              end = x & 0x7FFF;
              break;
            }
          }
          std::size_t start = e & 0x7FFF;
          if (start < 0x0C || end < start || end > P - 2 * (m + 1)) return bad("fragment bounds");
          // Every 6.x fragment starts with a pointer to the next one; a 5.x fragment does so only
          // when the top bit of its entry is set.
          const bool pointer = c->version == 6 || (e & 0x8000);
          if (pointer && end - start < 4) return bad("fragment shorter than its pointer");
          const std::uint8_t* next = pointer ? v + start : nullptr;
          if (pointer) start += 4;
          rec.insert(rec.end(), v + start, v + end);
          // Static, because vp still points at it when the loop condition is tested again. It ends
          // the chain after a 5.x fragment without a pointer.
          static const std::uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
          vp = next ? next : none;
        }
      }
      c->records.push_back(rec);
      // The address is built from the logical page number in 6.x, which is the form the duplicate
      // pointers are compared with.
      c->addresses.push_back(static_cast<std::uint32_t>(n * P + 6 + s * c->physical_length));
      c->slots.emplace_back(slot, slot + c->physical_length);
    }
  }
  if (c->records.size() != c->record_count) return bad("fewer records than the count");
  return true;
}

}  // namespace writer_readback
