#include "btrieve/key_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/key_order.h"
#include "btrieve/parallel.h"

namespace btrieve {

namespace {

// The first 16 sortable bytes as two numbers, most significant first, so that most comparisons
// of the sort never touch the rows.
struct sort_entry {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t row;
};

constexpr std::size_t prefix_width = 16;

// Files are read in at most max_parts parts at once (as many as they are worth, walk_parts).
constexpr std::size_t max_parts = 8;
// Indexes of at least this many records are joined, checked, sorted and filled in parts too.
constexpr std::size_t parallel_records = 1u << 16;

// Runs job(first, end) over [0, count) in `parts` ranges at once, or in one for a small count.
template <typename work>
void over_ranges(std::size_t count, std::size_t parts, const work& job) {
  if (count < parallel_records) parts = 1;
  in_parallel(parts, [&](std::size_t i) { job(count * i / parts, count * (i + 1) / parts); });
}

// Sorts by `before` (a total order, so that every sort gives the same result): a large range in
// `parts` pieces sorted at once on threads of their own, then merged, pairs of pieces at once.
template <typename less>
void sort_in_parts(std::vector<sort_entry>& entries, const less& before, std::size_t parts) {
  const std::size_t count = entries.size();
  if (parts < 2 || count < parallel_records) {
    std::sort(entries.begin(), entries.end(), before);
    return;
  }
  std::vector<std::size_t> bounds(parts + 1);
  for (std::size_t i = 0; i <= parts; ++i) bounds[i] = count * i / parts;
  auto at = [&](std::size_t i) { return entries.begin() + static_cast<long>(bounds[i]); };
  in_parallel(parts, [&](std::size_t i) { std::sort(at(i), at(i + 1), before); });
  for (std::size_t width = 1; width < parts; width *= 2) {
    const std::size_t merges = (parts + 2 * width - 1) / (2 * width);
    in_parallel(merges, [&](std::size_t m) {
      const std::size_t first = m * 2 * width;
      const std::size_t middle = std::min(first + width, parts);
      const std::size_t last = std::min(first + 2 * width, parts);
      if (middle < last) std::inplace_merge(at(first), at(middle), at(last), before);
    });
  }
}

}  // namespace

std::uint32_t key_index::row_address(std::uint32_t r) const { return get_u32(row(r) + width_); }

// Reads the sortable key and address of every record on the path into rows_, in physical order,
// and for linked duplicates the previous and next address of each row into *links.
int key_index::collect_rows(record_source& source, int key_number, std::size_t processors,
                            std::vector<std::uint32_t>* links, error* err) {
  const file_definition& d = source.definition();
  const key_definition& key = d.keys[key_number];
  width_ = sortable_width(key);
  stride_ = width_ + 4;
  const int dup_offset = source.duplicate_pointer_offset(key_number);
  const bool linked = dup_offset >= 0;
  // The control record's count is only trusted as far as the file could hold that many.
  const std::size_t reserve =
      static_cast<std::size_t>(std::min<std::uint64_t>(d.record_count, source.record_capacity()));
  const int data_offset = source.data_offset();

  // A large file is read in parts at once, each part's rows kept apart and joined in part order
  // afterwards, which gives the rows of one walk through the file.
  const std::size_t parts = std::max<std::size_t>(1, source.walk_parts(processors));
  struct part_rows {
    std::vector<std::uint8_t> rows;
    std::vector<std::uint32_t> links;
    std::vector<std::uint8_t> value;
  };
  std::vector<part_rows> collected(parts);
  for (part_rows& c : collected) {
    c.rows.reserve(reserve / parts * stride_);
    c.value.resize(key.length());
  }
  const std::size_t width = width_;
  const std::size_t stride = stride_;
  int s = source.for_each_slot_in_parts(
      parts,
      [&](std::size_t part, std::uint32_t address, const std::uint8_t* slot) {
        part_rows& c = collected[part];
        extract_key(key, slot + data_offset, c.value.data());
        if (is_null_key(key, c.value.data())) return;
        const std::size_t at = c.rows.size();
        c.rows.resize(at + stride);
        make_sortable(key, d.acs, c.value.data(), c.rows.data() + at);
        put_u32(c.rows.data() + at + width, address);
        if (linked) {
          c.links.push_back(get_hl32(slot + dup_offset));
          c.links.push_back(get_hl32(slot + dup_offset + 4));
        }
      },
      err);
  if (s != status_ok) return s;
  // Part p's rows follow those of the parts before it.
  std::vector<std::size_t> first_row(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p) {
    first_row[p + 1] = first_row[p] + collected[p].rows.size() / stride;
  }
  const std::size_t count = first_row[parts];
  if (parts == 1) {
    rows_ = std::move(collected[0].rows);
    *links = std::move(collected[0].links);
  } else {
    rows_.resize(count * stride);
    in_parallel(parts, [&](std::size_t p) {
      std::vector<std::uint8_t>& rows = collected[p].rows;
      if (!rows.empty())
        std::memcpy(rows_.data() + first_row[p] * stride, rows.data(), rows.size());
      std::vector<std::uint8_t>().swap(rows);
    });
    for (part_rows& c : collected) links->insert(links->end(), c.links.begin(), c.links.end());
  }
  return status_ok;
}

// Puts the rows in key order in order_: by sortable key, ties in physical order.
void key_index::sort_rows(std::size_t processors) {
  const std::size_t count = rows_.size() / stride_;
  std::vector<sort_entry> entries(count);
  const std::size_t prefix_bytes = std::min<std::size_t>(prefix_width, width_);
  over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
    for (std::size_t r = first; r < end; ++r) {
      const std::uint8_t* p = row(static_cast<std::uint32_t>(r));
      std::uint64_t part[2] = {0, 0};
      for (std::size_t i = 0; i < prefix_width; ++i) {
        part[i / 8] = (part[i / 8] << 8) | (i < prefix_bytes ? p[i] : 0);
      }
      entries[r] = {part[0], part[1], static_cast<std::uint32_t>(r)};
    }
  });
  const std::size_t rest = width_ - prefix_bytes;
  // Ties keep physical order (row order); chains then reorder linked duplicates.
  const auto before = [&](const sort_entry& a, const sort_entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    if (rest != 0) {
      const int c = std::memcmp(row(a.row) + prefix_width, row(b.row) + prefix_width, rest);
      if (c != 0) return c < 0;
    }
    return a.row < b.row;
  };
  // Files are often written in the order of a key; one pass finds that out, and the sort, whose
  // order is total (the row breaks ties), would leave them as they are.
  std::atomic<bool> sorted{true};
  over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
    // Each range, and the step from the range before into it.
    const auto from = entries.begin() + static_cast<long>(first == 0 ? 0 : first - 1);
    if (!std::is_sorted(from, entries.begin() + static_cast<long>(end), before)) {
      sorted.store(false, std::memory_order_relaxed);
    }
  });
  if (!sorted.load(std::memory_order_relaxed)) sort_in_parts(entries, before, processors);
  order_.resize(count);
  over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) order_[i] = entries[i].row;
  });
  std::vector<sort_entry>().swap(entries);
}

// Reorders each group of rows with one value along its duplicate chain (links: previous and next
// address per row); status 2 for a chain that does not cover its group exactly.
int key_index::follow_chains(int key_number, const std::vector<std::uint32_t>& links, error* err) {
  const std::size_t count = order_.size();
  const std::uint32_t none = UINT32_MAX;
  std::vector<std::uint32_t> chain;
  for (std::size_t a = 0; a < count;) {
    std::size_t b = a + 1;
    while (b < count && std::memcmp(row(order_[a]), row(order_[b]), width_) == 0) {
      ++b;
    }
    // Rows a..b-1 share one value; their rows, and so their addresses, ascend.
    const std::size_t n = b - a;
    auto broken = [&](std::uint32_t address) {
      return fail(err, status_io_error,
                  "key " + std::to_string(key_number) + ": the duplicate chain through record " +
                      hex_text(address) + " is broken");
    };
    bool unlinked = true;
    std::uint32_t head = none;
    std::size_t heads = 0;
    for (std::size_t i = a; i < b; ++i) {
      const std::uint32_t r = order_[i];
      if (links[2 * r] != none || links[2 * r + 1] != none) unlinked = false;
      if (links[2 * r] == none) {
        head = r;
        ++heads;
      }
    }
    if (n == 1 && !unlinked) return broken(row_address(order_[a]));
    if (n > 1 && !unlinked) {
      if (heads != 1) return broken(row_address(order_[a]));
      chain.clear();
      std::uint32_t r = head;
      std::uint32_t previous = none;
      for (std::size_t step = 0; step < n; ++step) {
        if (links[2 * r] != previous) return broken(row_address(r));
        chain.push_back(r);
        const std::uint32_t next = links[2 * r + 1];
        if (step + 1 == n) {
          if (next != none) return broken(row_address(r));
          break;
        }
        // Find the next address among the group's rows (ascending addresses).
        std::size_t lo = a, hi = b;
        while (lo < hi) {
          const std::size_t mid = (lo + hi) / 2;
          if (row_address(order_[mid]) < next)
            lo = mid + 1;
          else
            hi = mid;
        }
        if (lo == b || row_address(order_[lo]) != next) {
          return broken(row_address(r));
        }
        previous = row_address(r);
        r = order_[lo];
      }
      // A chain of n steps that stayed in the group, with one head and consistent back
      // pointers, visits each row once.
      std::copy(chain.begin(), chain.end(), order_.begin() + static_cast<long>(a));
    }
    a = b;
  }
  return status_ok;
}

// The rank of every row and the address at every rank.
void key_index::fill_ranks(std::size_t processors) {
  const std::size_t count = order_.size();
  inverse_.resize(count);
  addresses_.resize(count);
  over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      inverse_[order_[i]] = static_cast<std::uint32_t>(i);
      addresses_[i] = row_address(order_[i]);
    }
  });
}

int key_index::build(record_source& source, int key_number, std::unique_ptr<key_index>* out,
                     error* err) {
  auto index = std::unique_ptr<key_index>(new key_index());
  const std::size_t processors = std::min<std::size_t>(processor_count(), max_parts);
  std::vector<std::uint32_t> links;  // previous, next per row (linked duplicates only)
  if (int s = index->collect_rows(source, key_number, processors, &links, err)) return s;
  index->sort_rows(processors);
  if (source.duplicate_pointer_offset(key_number) >= 0) {
    if (int s = index->follow_chains(key_number, links, err)) return s;
  }
  index->fill_ranks(processors);
  *out = std::move(index);
  return status_ok;
}

std::size_t key_index::lower_bound(const std::uint8_t* sortable) const {
  std::size_t lo = 0, hi = order_.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (std::memcmp(row(order_[mid]), sortable, width_) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::size_t key_index::upper_bound(const std::uint8_t* sortable) const {
  std::size_t lo = 0, hi = order_.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (std::memcmp(row(order_[mid]), sortable, width_) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::size_t key_index::rank_of(std::uint32_t address) const {
  std::size_t lo = 0, hi = inverse_.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (row_address(static_cast<std::uint32_t>(mid)) < address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == inverse_.size() || row_address(static_cast<std::uint32_t>(lo)) != address) return npos;
  return inverse_[lo];
}

}  // namespace btrieve
