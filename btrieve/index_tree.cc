/*
 * Walks a key's own B-tree in key order and compares it with an order worked out afresh from the
 * records. The file members here find a key's root page and hand out checked index pages;
 * walk_index descends from that root with a stack of its own, checks each page before entering it
 * and passes every entry to a visitor. check_key_index is such a visitor: it first builds the
 * expected order, then steps through it by rank as the entries arrive. A broken tree is a finding,
 * reported through the damage result with status_ok, while a status other than that means the
 * check itself could not be carried out. Page bytes hold only until the next read of the file, so
 * the walk fetches its page again at each step.
 */
#include "btrieve/index_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "btrieve/bytes.h"
#include "btrieve/key_index.h"
#include "btrieve/key_order.h"
#include "btrieve/layout.h"
#include "btrieve/page_cache.h"

namespace btrieve {

namespace {

using namespace layout;

// Two uppercase digits a byte, high half first, with no separator: the bytes 0x4F 0x0A give
// "4F0A".
std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// In 6.x the page type itself says which key an index page belongs to, so a page of another key
// fails this test too.
bool is_index_type(std::uint8_t type, int key) {
  return type == static_cast<std::uint8_t>(page_index + key);
}

}  // namespace

// The root reference is kept as a number; put_u32 lays it out as bytes again so that the same
// readers serve it as serve the child references within pages. *page is left alone when the result
// is false.
bool file::index_root(int key, std::uint32_t* page) const {
  if (key < 0 || static_cast<std::size_t>(key) >= layout_.root_refs.size()) return false;
  std::uint8_t ref[4];
  put_u32(ref, layout_.root_refs[key]);
  if (is_none(ref)) return false;
  *page = layout_.version == 6 ? get_pref_page(ref) : get_hl32(ref);
  return true;
}

int file::index_page(int key, std::uint32_t page, const std::uint8_t** bytes, error* err) {
  if (changed_) return changed(err);
  return settled(index_page_unchecked(key, page, bytes, err), err);
}

// In 6.x the type handed to map_page does the whole check, since it differs by key. A 5.x page has
// no such type, so page 0 and pages with the data page mark are ruled out by hand, and nothing
// here tells one key's index page from another's.
int file::index_page_unchecked(int key, std::uint32_t page, const std::uint8_t** bytes,
                               error* err) {
  if (layout_.version == 6) {
    return layout_.map_page(*cache_, page, static_cast<std::uint8_t>(page_index + key), bytes, err);
  }
  if (page == 0) return fail(err, status_io_error, "page 0 is the control record");
  if (int s = layout_.map_page(*cache_, page, 0, bytes, err)) return s;
  if (get_u16(*bytes + page_usage) & usage_data_page) {
    return fail(err, status_io_error, "page " + std::to_string(page) + " is a data page");
  }
  return status_ok;
}

// Visits the entries in order without recursion. A visitor that returns false ends the walk with
// status_ok and no damage set, so it has to note its own reason for stopping.
int walk_index(file& source, int key, bool* has_index,
               const std::function<bool(const index_entry&)>& visit, index_damage* damage,
               error* err) {
  *damage = {};
  std::uint32_t root = 0;
  *has_index = source.index_root(key, &root);
  if (!*has_index) return status_ok;
  const file_definition& d = source.definition();
  const int version = d.version;
  const std::uint32_t key_length = d.keys[key].length();
  const bool linked = source.duplicate_pointer_offset(key) >= 0;
  // An entry is a child reference, the key, then one record address, or two (first and last of the
  // chain) when the key has linked duplicates.
  const std::uint32_t entry_length =
      index_entry_key + key_length + index_address_size * (linked ? 2 : 1);
  // Whole entries that fit after the page header. An entry count read from a page is held against
  // this before any entry is touched, which keeps the entry reads within the page.
  const std::uint32_t capacity = (d.page_size - index_header) / entry_length;
  const std::uint32_t pages = source.page_count();
  auto damaged = [&](std::uint32_t page, std::string reason) {
    damage->found = true;
    damage->page = page;
    damage->reason = std::move(reason);
    return status_ok;
  };
  // A child reference: none, or a page number (6.x: with the key's index type).
  struct child {
    bool none = true;
    std::uint32_t page = 0;
    bool typed = true;  // 6.x: the reference carries the key's index type
  };
  // For 5.x, typed stays true, as its references are bare page numbers.
  auto child_at = [&](const std::uint8_t* p) {
    child c;
    if (is_none(p)) return c;
    c.none = false;
    if (version == 6) {
      c.page = get_pref_page(p);
      c.typed = is_index_type(get_pref_type(p), key);
    } else {
      c.page = get_hl32(p);
    }
    return c;
  };
  // One bit per page, set on entry and never cleared: it catches loops and shared children, and it
  // bounds the walk.
  std::vector<bool> visited(pages, false);
  struct frame {
    std::uint32_t page;
    std::uint32_t state;  // 2j: descend left of entry j; 2j + 1: take entry j; 2e: rightmost
  };
  std::vector<frame> stack;
  std::uint32_t leaf_depth = UINT32_MAX;
  std::vector<std::uint8_t> key_bytes(key_length);

  // Checks a page reached from `from` (UINT32_MAX for the root) and pushes it.
  auto enter = [&](const child& c, std::uint32_t from, const std::string& via) -> bool {
    // "page 9 entry 2 names child page 14", "the key names root page 3"
    const std::string names =
        (from == UINT32_MAX ? "the key names root page" : "page " + std::to_string(from) + via) +
        " " + std::to_string(c.page);
    // A bad reference is blamed on the page that holds it; for the root, which no page refers to,
    // the root page itself is named.
    const std::uint32_t at = from == UINT32_MAX ? c.page : from;
    if (!c.typed) {
      damaged(at, names + ", not as an index page of key " + std::to_string(key));
      return false;
    }
    // This must come before the lookup in visited, which has just `pages` elements.
    if (c.page == 0 || c.page >= pages) {
      damaged(at, names + ", outside the file's " + std::to_string(pages) + " pages");
      return false;
    }
    if (visited[c.page]) {
      damaged(at,
              names + ", which the walk has reached before (a loop, or a page with two parents)");
      return false;
    }
    const std::uint8_t* bytes = nullptr;
    // The read's reason goes into the damage text, so the caller's err stays untouched for a page
    // that is merely bad.
    error page_err;
    if (source.index_page(key, c.page, &bytes, &page_err) != status_ok) {
      damaged(at, names + ", which is no index page of key " + std::to_string(key) + ": " +
                      page_err.reason);
      return false;
    }
    const std::uint32_t entries = get_u16(bytes + index_entry_count);
    if (entries > capacity) {
      damaged(c.page, "page " + std::to_string(c.page) + " says it holds " +
                          std::to_string(entries) + " entries; it has room for " +
                          std::to_string(capacity));
      return false;
    }
    // Only the root may be empty, as the index of a file without records.
    if (entries == 0 && from != UINT32_MAX) {
      damaged(c.page, "page " + std::to_string(c.page) + " holds no entries");
      return false;
    }
    // The rightmost child reference decides whether the page is a leaf; every entry must then
    // agree, all with a child or all without.
    const bool leaf = is_none(bytes + index_last_child);
    for (std::uint32_t j = 0; j < entries; ++j) {
      if (is_none(bytes + index_header + j * entry_length) != leaf) {
        damaged(c.page,
                "page " + std::to_string(c.page) + " entry " + std::to_string(j) +
                    (leaf ? " has a child page in a leaf" : " has no child page in an inner page"));
        return false;
      }
    }
    // The parents are still on the stack here, even while their rightmost child is entered, so its
    // size is the depth: 0 for the root, 1 for its children. The first leaf reached sets the depth
    // for the others.
    if (leaf) {
      const std::uint32_t depth = static_cast<std::uint32_t>(stack.size());
      if (leaf_depth == UINT32_MAX) leaf_depth = depth;
      if (depth != leaf_depth) {
        damaged(c.page, "leaf page " + std::to_string(c.page) + " lies at depth " +
                            std::to_string(depth) + ", other leaves at depth " +
                            std::to_string(leaf_depth));
        return false;
      }
    }
    visited[c.page] = true;
    stack.push_back({c.page, 0});
    return true;
  };

  child r;
  r.none = false;
  r.page = root;
  if (!enter(r, UINT32_MAX, "")) return status_ok;
  // Every page is entered at most once and every entry taken at most once, so the walk ends
  // within pages * (2 * capacity + 1) steps.
  while (!stack.empty()) {
    frame& f = stack.back();
    const std::uint8_t* bytes = nullptr;
    if (int s = source.index_page(key, f.page, &bytes, err)) return s;
    const std::uint32_t entries = get_u16(bytes + index_entry_count);
    // A page with 2 entries goes through states 0 to 4: left of entry 0, entry 0, left of entry 1,
    // entry 1, rightmost child. State 5 is above 4 and pops it.
    if (f.state > 2 * entries) {
      stack.pop_back();
      continue;
    }
    // The state moves on and the page number is copied before enter is called, because its push
    // may move the stack's elements and leave f dangling.
    const std::uint32_t state = f.state++;
    const std::uint32_t page = f.page;
    if (state == 2 * entries) {
      const child c = child_at(bytes + index_last_child);
      if (!c.none && !enter(c, page, " names rightmost child page")) return status_ok;
      continue;
    }
    const std::uint32_t j = state / 2;
    const std::uint8_t* e = bytes + index_header + j * entry_length;
    if (state % 2 == 0) {
      const child c = child_at(e);
      if (!c.none && !enter(c, page, " entry " + std::to_string(j) + " names child page")) {
        return status_ok;
      }
      continue;
    }
    // The visit may read other pages, which can take the place of this one in the page cache:
    // it gets a copy of the key.
    std::copy(e + index_entry_key, e + index_entry_key + key_length, key_bytes.begin());
    index_entry entry;
    entry.page = page;
    entry.slot = j;
    // Points into a buffer that the next entry overwrites, so a visitor that wants the key for
    // longer must copy it.
    entry.key = key_bytes.data();
    entry.first = get_hl32(e + index_entry_key + key_length);
    // Without linked duplicates first and last are the same, so callers can treat each entry as a
    // chain.
    entry.last =
        linked ? get_hl32(e + index_entry_key + key_length + index_address_size) : entry.first;
    if (!visit(entry)) return status_ok;
  }
  return status_ok;
}

// Reports the first difference or damage only. A match leaves result as the reset of *out set it
// and fills in records.
int check_key_index(file& source, int key, key_check* out, error* err) {
  *out = {};
  const file_definition& d = source.definition();
  const key_definition& k = d.keys[key];
  std::unique_ptr<key_index> order;
  if (int s = key_index::build(source, key, &order, err)) return s;

  // The chain through the records of a key with linked duplicates: each record's next one.
  const int dup_offset = source.duplicate_pointer_offset(key);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> next;
  if (dup_offset >= 0) {
    if (int s = source.for_each_slot(
            [&](std::uint32_t address, const std::uint8_t* slot) {
              // The pointer pair is 8 bytes, and its second half leads to the next record of the
              // chain.
              next.emplace_back(address, get_hl32(slot + dup_offset + 4));
              return true;
            },
            err)) {
      return s;
    }
    // Sorted by address for the binary search in next_of.
    std::sort(next.begin(), next.end());
  }
  auto next_of = [&](std::uint32_t address, std::uint32_t* following) {
    // Paired with 0, the lowest second value, the search lands on the address's own element
    // whatever its next pointer is.
    auto it = std::lower_bound(next.begin(), next.end(), std::make_pair(address, std::uint32_t{0}));
    if (it == next.end() || it->first != address) return false;
    *following = it->second;
    return true;
  };

  std::vector<std::uint8_t> record;
  std::vector<std::uint8_t> value(k.length());
  // The key as the record at an address holds it; false when the address names no record.
  auto key_of = [&](std::uint32_t address, std::vector<std::uint8_t>* out_key, int* status) {
    error read_err;
    *status = source.read_record(address, &record, &read_err);
    if (*status != status_ok) {
      // An address that names no record is a fault of the index for the caller to report, so err
      // is filled only for other failures.
      if (*status != status_invalid_address && err != nullptr) *err = read_err;
      return false;
    }
    out_key->resize(k.length());
    extract_key(k, record.data(), out_key->data());
    return true;
  };

  const std::size_t count = order->size();
  std::size_t rank = 0;
  bool differs = false;
  int failure = status_ok;
  // Called while rank still stands at the mismatch. none_address stands for the side that has run
  // out: the index when it ended early, the records' order when the index has more.
  auto differ = [&](const index_entry* e, std::uint32_t index_address) {
    differs = true;
    out->result = key_check::outcome::differs;
    out->rank = rank;
    if (e != nullptr) {
      out->page = e->page;
      out->slot = e->slot;
    }
    out->index_address = index_address;
    out->engine_address = rank < count ? order->address(rank) : none_address;
    int s = status_ok;
    if (index_address != none_address) key_of(index_address, &out->index_key, &s);
    if (out->engine_address != none_address) key_of(out->engine_address, &out->engine_key, &s);
  };
  bool has_index = false;
  index_damage damage;
  if (int s = walk_index(
          source, key, &has_index,
          [&](const index_entry& e) {
            const std::string where =
                "page " + std::to_string(e.page) + " entry " + std::to_string(e.slot);
            int read_status = status_ok;
            if (!key_of(e.first, &value, &read_status)) {
              if (read_status != status_invalid_address) {
                failure = read_status;
              } else {
                damage = {true, e.page,
                          where + " points at " + hex_text(e.first) + ", which names no record"};
              }
              return false;
            }
            // Just the first record's key is compared with the entry's; the rest of a chain is
            // checked by its place in the expected order.
            if (!std::equal(value.begin(), value.end(), e.key)) {
              damage = {true, e.page,
                        where + " holds the key " + hex_bytes(e.key, value.size()) +
                            ", its record " + hex_text(e.first) + " holds " +
                            hex_bytes(value.data(), value.size())};
              return false;
            }
            // The entry's records: the one it names, or its chain from first to last.
            std::uint32_t address = e.first;
            // For a chain of addresses 100, 200, 300 starting at rank 5, ranks 5, 6 and 7 must
            // hold just these, and rank ends at 8 for the next entry.
            for (std::size_t step = 0;; ++step) {
              if (rank >= count || order->address(rank) != address) {
                differ(&e, address);
                return false;
              }
              ++rank;
              if (address == e.last) break;
              std::uint32_t following = none_address;
              if (step >= count || !next_of(address, &following) || following == none_address) {
                damage = {true, e.page,
                          where + ": the duplicate chain from " + hex_text(e.first) +
                              " does not reach its last record " + hex_text(e.last)};
                return false;
              }
              address = following;
            }
            return true;
          },
          &out->damage, err)) {
    return s;
  }
  // The visitor could only stop the walk, which then returned status_ok; the failed read's status
  // is passed on here, before a partial walk is taken for a result.
  if (failure != status_ok) return failure;
  if (!has_index) {
    out->result = key_check::outcome::no_index;
    out->records = count;
    return status_ok;
  }
  if (damage.found && !out->damage.found) out->damage = damage;
  if (out->damage.found) {
    out->result = key_check::outcome::damaged;
    return status_ok;
  }
  if (differs) return status_ok;
  // The walk ended cleanly but before the records did, so the record at rank is the first one the
  // index lacks; there is no entry to name.
  if (rank < count) {
    differ(nullptr, none_address);
    return status_ok;
  }
  out->records = count;
  return status_ok;
}

}  // namespace btrieve
