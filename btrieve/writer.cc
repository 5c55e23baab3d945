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

constexpr std::uint16_t data_page_usage = usage_data_page | 1;
constexpr std::size_t max_fragments = 255;  // fragment numbers 0 to 254; 0xFF means none

bool fail(write_error* err, int status, std::string reason, std::size_t record = 0) {
  if (err) {
    err->status = status;
    err->reason = std::move(reason);
    err->record = record;
  }
  return false;
}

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

std::size_t physical_length(const file_definition& def) {
  std::size_t prl = def.record_length + (def.version == 6 ? 2 : 0) + (def.variable ? 4 : 0);
  for (const auto& k : def.keys) prl += linked_duplicates(k) ? 8 : 0;
  return prl;
}

// Offset of the 6.x key attribute table: where real engines put it on 4096-byte pages, at the
// end of the page on smaller ones (0x0F10 lies beyond a smaller FCR).
std::size_t kat_offset(const file_definition& def) {
  if (def.page_size == 4096) return kat_offset_4096;
  return def.page_size - 2 * def.keys.size();
}

std::string key_name(std::size_t k) { return "key " + std::to_string(k); }

std::string segment_name(std::size_t k, std::size_t s) {
  return key_name(k) + " segment " + std::to_string(s);
}

void put_name(std::uint8_t* p, const std::string& name) {
  for (std::size_t i = 0; i < 8; ++i) p[i] = i < name.size() ? name[i] : ' ';
}

// A piece of a record's variable part on a variable page.
struct fragment {
  std::size_t page = 0;    // index among the variable pages
  std::size_t number = 0;  // fragment number on that page
  std::size_t from = 0;    // offset in the record
  std::size_t count = 0;   // data bytes
  bool pointer = false;    // starts with the VPTR of the next fragment
};

struct variable_page {
  std::vector<std::size_t> sizes;  // bytes of each fragment, pointer included
  std::size_t used = 0;
};

// Spreads the variable parts over variable pages, packing each page before starting the next.
class fragment_planner {
 public:
  fragment_planner(std::size_t page_size, bool always_pointer)
      : page_size_(page_size), always_pointer_(always_pointer) {}

  std::vector<fragment> place(std::size_t from, std::size_t count) {
    std::vector<fragment> out;
    while (count > 0) {
      if (pages_.empty() || room(4) < std::min<std::size_t>(count, 32)) pages_.emplace_back();
      fragment f;
      f.page = pages_.size() - 1;
      f.number = pages_.back().sizes.size();
      f.from = from;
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
    if (p.sizes.size() >= max_fragments) return 0;
    const std::size_t directory = 2 * (p.sizes.size() + 2);
    const std::size_t taken = variable_header + p.used + directory + header;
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
      if (is_null_key(key, value.data())) continue;
      out[k].indexed[r] = true;
      out[k].groups[key_form(key, def.acs, records[r].data())].push_back(r);
    }
  }
  return out;
}

// Size of the 5.x file these records make (the layout build_file writes).
std::uint64_t v5_file_size(const file_definition& def, const std::vector<record_bytes>& records) {
  const std::size_t P = def.page_size;
  fragment_planner planner(P, false);
  if (def.variable) {
    for (const auto& r : records) planner.place(def.record_length, r.size() - def.record_length);
  }
  const std::size_t slots = (P - data_header) / physical_length(def);
  const std::size_t data_pages = std::max<std::size_t>(1, (records.size() + slots - 1) / slots);
  return static_cast<std::uint64_t>(1 + def.acs.size() + data_pages + planner.pages().size()) * P;
}

}  // namespace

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
  if (type->written.only[0] == 0) {
    return fail(article + name + " segment needs " + type->written.text() + " bytes");
  }
  return fail(article + name + " is " + type->written.text() + " bytes long");
}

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
      if (((seg.flags & flag_segmented) != 0) == last) {
        return fail(err, status_invalid_key_length,
                    name + ": the segmented flag belongs on every segment but the last");
      }
      std::string why;
      if (!segment_type_valid(seg, &why))
        return fail(err, status_invalid_key_length, name + ": " + why);
      if (seg.flags & flag_alternate) {
        if (seg.acs < 0 || static_cast<std::size_t>(seg.acs) >= def.acs.size()) {
          return fail(err, status_invalid_acs,
                      name + " needs an alternate collating sequence the file lacks");
        }
      }
    }
  }
  return true;
}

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

bool build_file(const file_definition& def, const std::vector<record_bytes>& records,
                std::vector<std::uint8_t>* image, write_error* err) {
  if (!check_definition(def, err) || !check_records(def, records, err)) return false;
  const bool v6 = def.version == 6;
  const std::size_t P = def.page_size;
  const std::size_t RL = def.record_length;
  const std::size_t PRL = physical_length(def);
  const std::size_t slots = (P - data_header) / PRL;
  const std::size_t slot_data = v6 ? 2 : 0;  // offset of the record in its slot

  std::vector<std::size_t> dup_offset(def.keys.size(), 0);
  std::size_t next_pair = slot_data + RL + (def.variable ? 4 : 0);
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    if (!linked_duplicates(def.keys[k])) continue;
    dup_offset[k] = next_pair;
    next_pair += 8;
  }

  fragment_planner planner(P, v6);
  std::vector<std::vector<fragment>> pieces(records.size());
  if (def.variable) {
    for (std::size_t r = 0; r < records.size(); ++r) {
      pieces[r] = planner.place(RL, records[r].size() - RL);
    }
  }

  // Page numbers: 5.x physical, 6.x logical (mapped below).
  const std::size_t acs_pages = def.acs.size();
  const std::size_t data_pages = std::max<std::size_t>(1, (records.size() + slots - 1) / slots);
  const std::size_t var_pages = planner.pages().size();
  const std::size_t first_data = 1 + acs_pages;
  const std::size_t first_var = first_data + data_pages;
  const std::size_t page_count = first_var + var_pages;  // 5.x pages / 6.x logical pages
  const std::size_t per_pat = P / 4 - 2;
  auto physical = [&](std::size_t page) {
    if (!v6 || page == 0) return page;
    return page + 3 + 2 * ((page - 1) / per_pat);
  };
  const std::size_t physical_pages = physical(page_count - 1) + 1;
  if (page_count > 0xFFFFFF || static_cast<std::uint64_t>(page_count) * P > 0xFFFFFFFFull) {
    return fail(err, status_disk_full,
                "the file would need " + std::to_string(page_count) +
                    " pages, more than record addresses can name");
  }

  image->assign(physical_pages * P, 0);
  auto page_at = [&](std::size_t page) { return image->data() + physical(page) * P; };
  auto put_page_number = [&](std::uint8_t* p, std::size_t page, std::uint8_t type) {
    if (v6) {
      put_pref(p, static_cast<std::uint32_t>(page), type);
    } else {
      put_hl32(p, static_cast<std::uint32_t>(page));
    }
  };
  auto address = [&](std::size_t r) {
    return static_cast<std::uint32_t>((first_data + r / slots) * P + data_header +
                                      (r % slots) * PRL);
  };

  // ACS pages.
  for (std::size_t a = 0; a < acs_pages; ++a) {
    std::uint8_t* p = page_at(1 + a);
    if (v6) {
      put_pref(p, static_cast<std::uint32_t>(1 + a), page_acs);
    } else {
      put_hl32(p, 1);
    }
    p[acs_mark_at] = acs_mark;
    put_name(p + acs_name, def.acs[a].name);
    std::copy(def.acs[a].weights.begin(), def.acs[a].weights.end(), p + acs_weights);
  }

  // Variable pages.
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto& fs = pieces[r];
    for (std::size_t i = 0; i < fs.size(); ++i) {
      const fragment& f = fs[i];
      std::uint8_t* p = page_at(first_var + f.page);
      std::size_t at = variable_header;
      for (std::size_t j = 0; j < f.number; ++j) at += planner.pages()[f.page].sizes[j];
      std::uint16_t entry = static_cast<std::uint16_t>(at);
      if (f.pointer) {
        if (i + 1 < fs.size()) {
          put_vptr(p + at, static_cast<std::uint32_t>(first_var + fs[i + 1].page),
                   static_cast<std::uint8_t>(fs[i + 1].number));
        } else {
          put_none(p + at);
        }
        if (!v6) entry |= fragment_chained;
        at += 4;
      }
      std::copy(records[r].begin() + f.from, records[r].begin() + f.from + f.count, p + at);
      put_u16(p + P - 2 - 2 * f.number, entry);
    }
  }
  for (std::size_t v = 0; v < var_pages; ++v) {
    std::uint8_t* p = page_at(first_var + v);
    const variable_page& vp = planner.pages()[v];
    put_page_number(p, first_var + v, page_variable);
    put_u16(p + page_usage, 1);
    put_none(p + variable_next);
    put_u16(p + variable_fragment_count, static_cast<std::uint16_t>(vp.sizes.size()));
    put_u16(p + P - 2 - 2 * vp.sizes.size(), static_cast<std::uint16_t>(variable_header + vp.used));
  }

  // Data pages and their slots.
  const std::vector<key_values> values = collect_keys(def, records);
  for (std::size_t d = 0; d < data_pages; ++d) {
    std::uint8_t* p = page_at(first_data + d);
    put_page_number(p, first_data + d, page_data);
    put_u16(p + page_usage, data_page_usage);
  }
  for (std::size_t r = 0; r < records.size(); ++r) {
    std::uint8_t* slot = page_at(first_data + r / slots) + data_header + (r % slots) * PRL;
    if (v6) put_u16(slot, 1);
    std::copy(records[r].begin(), records[r].begin() + RL, slot + slot_data);
    if (def.variable) {
      if (pieces[r].empty()) {
        put_none(slot + slot_data + RL);
      } else {
        put_vptr(slot + slot_data + RL, static_cast<std::uint32_t>(first_var + pieces[r][0].page),
                 static_cast<std::uint8_t>(pieces[r][0].number));
      }
    }
    for (std::size_t k = 0; k < def.keys.size(); ++k) {
      if (dup_offset[k] == 0) continue;
      put_none(slot + dup_offset[k]);
      put_none(slot + dup_offset[k] + 4);
    }
  }
  // Duplicate chains: equal values linked in the order the records were given.
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    if (dup_offset[k] == 0) continue;
    for (const auto& [form, rs] : values[k].groups) {
      for (std::size_t i = 0; i < rs.size(); ++i) {
        std::uint8_t* slot =
            page_at(first_data + rs[i] / slots) + data_header + (rs[i] % slots) * PRL;
        if (i > 0) put_hl32(slot + dup_offset[k], address(rs[i - 1]));
        if (i + 1 < rs.size()) put_hl32(slot + dup_offset[k] + 4, address(rs[i + 1]));
      }
    }
  }

  // File control record.
  std::uint8_t* fcr = image->data();
  if (v6) {
    std::memcpy(fcr + fcr_signature, signature_v6, sizeof signature_v6);
    put_u32(fcr + fcr_usage_count, 1);
  } else {
    fcr[fcr_version_v5] = version_v5_written;
  }
  put_u16(fcr + fcr_page_size, static_cast<std::uint16_t>(P));
  put_none(fcr + fcr_unknown_0c);
  put_none(fcr + fcr_deleted);
  put_u16(fcr + fcr_key_count, static_cast<std::uint16_t>(def.keys.size()));
  put_u16(fcr + fcr_record_length, static_cast<std::uint16_t>(RL));
  put_u16(fcr + fcr_physical_length, static_cast<std::uint16_t>(PRL));
  put_hl32(fcr + fcr_record_count, static_cast<std::uint32_t>(records.size()));
  put_hl32(fcr + fcr_page_count, static_cast<std::uint32_t>(v6 ? page_count : physical_pages));
  if (!v6) {
    const std::size_t on_last = records.size() - (data_pages - 1) * slots;
    put_u16(fcr + fcr_last_data_page, static_cast<std::uint16_t>(first_data + data_pages - 1));
    put_u16(fcr + fcr_unused_bytes, static_cast<std::uint16_t>(P - data_header - on_last * PRL));
  }
  if (def.variable) {
    fcr[fcr_variable_marker] = marker_variable;
    if (v6) put_none(fcr + fcr_variable_marker);
    put_u16(fcr + fcr_file_flags, file_variable);
  }
  if (v6) {
    if (!def.acs.empty()) put_name(fcr + fcr_acs_name, def.acs.front().name);
    fcr[fcr_format + 1] = format_v6;
    fcr[fcr_key_count_again] = static_cast<std::uint8_t>(def.keys.size());
    fcr[fcr_segment_count] = static_cast<std::uint8_t>(segment_count(def));
    put_u16(fcr + fcr_kat_offset, static_cast<std::uint16_t>(kat_offset(def)));
  }
  std::size_t spec_at = fcr_specs;
  for (std::size_t k = 0; k < def.keys.size(); ++k) {
    const key_definition& key = def.keys[k];
    if (v6) put_u16(fcr + kat_offset(def) + 2 * k, static_cast<std::uint16_t>(spec_at));
    for (std::size_t s = 0; s < key.segments.size(); ++s, spec_at += spec_size) {
      const segment_definition& seg = key.segments[s];
      std::uint8_t* spec = fcr + spec_at;
      if (s == 0) {
        const std::size_t entry =
            index_entry_key + key.length() + index_address_size * (dup_offset[k] ? 2 : 1);
        const std::size_t entries = (P - index_header) / entry;
        put_none(spec + spec_root);
        put_hl32(spec + spec_distinct, static_cast<std::uint32_t>(values[k].groups.size()));
        put_u16(spec + spec_key_length, key.length());
        put_u16(spec + spec_entry_length, static_cast<std::uint16_t>(entry));
        put_u16(spec + spec_entries, static_cast<std::uint16_t>(entries));
        put_u16(spec + spec_half, static_cast<std::uint16_t>(entries / 2));
        put_u16(spec + spec_dup_offset, static_cast<std::uint16_t>(dup_offset[k]));
        if (v6) spec[spec_key_number] = static_cast<std::uint8_t>(key_number_mark + k);
      }
      put_u16(spec + spec_flags, seg.flags);
      put_u16(spec + spec_offset, static_cast<std::uint16_t>(seg.position - 1 + slot_data));
      put_u16(spec + spec_length, seg.length);
      if (seg.flags & flag_alternate) {
        // The page holding the segment's ACS: high, low, middle byte.
        const std::size_t acs_page = 1 + seg.acs;
        spec[spec_acs_page] = static_cast<std::uint8_t>(acs_page >> 16);
        spec[spec_acs_page + 1] = static_cast<std::uint8_t>(acs_page);
        spec[spec_acs_page + 2] = static_cast<std::uint8_t>(acs_page >> 8);
      }
      if (seg.flags & flag_extended) spec[spec_type] = seg.type;
      spec[spec_null] = seg.null_value;
    }
  }
  if (v6) {
    std::uint8_t* copy = image->data() + P;
    std::memcpy(copy + fcr_signature, signature_v6, sizeof signature_v6);
    put_u16(copy + fcr_page_size, static_cast<std::uint16_t>(P));
  }

  // Page allocation tables: one live page and a copy per group of P/4 - 2 logical pages.
  if (v6) {
    const std::size_t groups = (page_count - 1 + per_pat - 1) / per_pat;
    for (std::size_t g = 0; g < groups; ++g) {
      std::uint8_t* live = image->data() + (2 + g * (P / 4)) * P;
      std::memcpy(live, pat_signature, sizeof pat_signature);
      live[2] = 1;
      put_u32(live + pat_usage_count, 1);
      for (std::size_t j = 1; j <= per_pat; ++j) {
        const std::size_t logical = g * per_pat + j;
        std::uint8_t type = 0;
        if (logical < first_data) {
          type = page_acs;
        } else if (logical < first_var) {
          type = page_data;
        } else if (logical < page_count) {
          type = page_variable;
        }
        put_pref(live + pat_entries + pat_entry_size * (j - 1),
                 static_cast<std::uint32_t>(physical(logical)), type);
      }
      std::uint8_t* copy = live + P;
      std::copy(live, live + P, copy);
      put_u32(copy + pat_usage_count, 0);
    }
  }
  return true;
}

bool write_file(const std::string& path, const file_definition& def,
                const std::vector<record_bytes>& records, write_error* err) {
  std::vector<std::uint8_t> image;
  if (!build_file(def, records, &image, err)) return false;
  // The new file is written beside the old one and renamed over it only when complete, so the
  // path holds either what it held before or the whole new file.
  std::string temporary = path + ".tmp-XXXXXX";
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
  while (done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (done < image.size() || !closed) {
    ::unlink(temporary.c_str());
    return fail(
        err, status_create_error,
        "cannot write " + path + ": " + std::strerror(done < image.size() ? write_errno : errno));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return fail(err, status_create_error,
                "cannot rename into " + path + ": " + std::strerror(rename_errno));
  }
  return true;
}

}  // namespace btrieve
