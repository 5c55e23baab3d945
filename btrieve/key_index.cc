#include "btrieve/key_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/grown_bytes.h"
#include "btrieve/key_order.h"
#include "btrieve/parallel.h"

namespace btrieve {

namespace {

// The first 16 sortable bytes as two numbers, most significant first, so that most comparisons
// of the sort never touch the rows. Packed to 20 bytes an entry, the most memory the build takes
// beside the rows.
#pragma pack(push, 4)
struct sort_entry {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t row;
};
#pragma pack(pop)
static_assert(sizeof(sort_entry) == 20);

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

// Sorts by `before` (a total order, so that every sort gives the same result) and writes the rows
// in that order into order: a large range in `parts` pieces sorted at once on threads of their
// own, then merged straight into order. The merge takes no memory beyond order itself (merging
// the entries in place would take a buffer of up to their whole size, 20 bytes a record).
template <typename less>
void sort_into(std::vector<sort_entry>& entries, const less& before, std::size_t parts,
               std::vector<std::uint32_t>& order) {
  const std::size_t count = entries.size();
  order.resize(count);
  if (parts < 2 || count < parallel_records) {
    std::sort(entries.begin(), entries.end(), before);
    for (std::size_t i = 0; i < count; ++i) order[i] = entries[i].row;
    return;
  }
  std::vector<std::size_t> next(parts), end(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    next[i] = count * i / parts;
    end[i] = count * (i + 1) / parts;
  }
  in_parallel(parts, [&](std::size_t i) {
    std::sort(entries.begin() + static_cast<long>(next[i]),
              entries.begin() + static_cast<long>(end[i]), before);
  });
  // The pieces' fronts in a heap, the least entry on top.
  std::vector<std::size_t> heap;
  for (std::size_t i = 0; i < parts; ++i) {
    if (next[i] < end[i]) heap.push_back(i);
  }
  const auto after = [&](std::size_t a, std::size_t b) {
    return before(entries[next[b]], entries[next[a]]);
  };
  std::make_heap(heap.begin(), heap.end(), after);
  for (std::size_t out = 0; out < count; ++out) {
    std::pop_heap(heap.begin(), heap.end(), after);
    const std::size_t piece = heap.back();
    order[out] = entries[next[piece]].row;
    if (++next[piece] < end[piece]) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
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
    grown_bytes rows;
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
  // The first part's block grows to hold them all (grown_bytes: without a copy), and each part
  // after it is copied in and given back, one at a time, so that the rows are held about once.
  rows_ = std::move(collected[0].rows);
  rows_.resize(count * stride);
  *links = std::move(collected[0].links);
  for (std::size_t p = 1; p < parts; ++p) {
    grown_bytes& rows = collected[p].rows;
    if (!rows.empty()) std::memcpy(rows_.data() + first_row[p] * stride, rows.data(), rows.size());
    rows.release();
    links->insert(links->end(), collected[p].links.begin(), collected[p].links.end());
    std::vector<std::uint32_t>().swap(collected[p].links);
  }
  return status_ok;
}

// Puts the rows in key order in order_: by sortable key, ties in physical order.
void key_index::sort_rows(std::size_t processors) {
  const std::size_t count = rows_.size() / stride_;
  // Files are often written in the order of a key: one pass over the rows finds that out before
  // any memory is taken for the sort. Rows of equal keys stand in physical order, as the sort
  // leaves them.
  std::atomic<bool> in_order{true};
  over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
    for (std::size_t r = first == 0 ? 1 : first; r < end; ++r) {
      if (std::memcmp(row(static_cast<std::uint32_t>(r - 1)), row(static_cast<std::uint32_t>(r)),
                      width_) > 0) {
        in_order.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (in_order.load(std::memory_order_relaxed)) {
    order_.resize(count);
    over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
      for (std::size_t i = first; i < end; ++i) order_[i] = static_cast<std::uint32_t>(i);
    });
    return;
  }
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
  sort_into(entries, before, processors, order_);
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

// The rank of every row and the address at every rank, and the far steps between ranks.
void key_index::fill_ranks(std::size_t processors) {
  const std::size_t count = order_.size();
  inverse_.resize(count);
  addresses_.resize(count);
  std::atomic<std::size_t> far{0};
  over_ranges(count, processors, [&](std::size_t first, std::size_t end) {
    std::size_t part_far = 0;
    std::uint32_t before = first == 0 ? 0 : row_address(order_[first - 1]);
    for (std::size_t i = first; i < end; ++i) {
      inverse_[order_[i]] = static_cast<std::uint32_t>(i);
      const std::uint32_t address = row_address(order_[i]);
      addresses_[i] = address;
      const std::uint32_t distance = address > before ? address - before : before - address;
      if (i > 0 && distance > far_distance) ++part_far;
      before = address;
    }
    far.fetch_add(part_far, std::memory_order_relaxed);
  });
  far_steps_ = far.load(std::memory_order_relaxed);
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
    index->check_row_order();
  }
  index->fill_ranks(processors);
  *out = std::move(index);
  return status_ok;
}

key_index::builder::builder(const record_source& source, int key_number)
    : definition_(source.definition()),
      key_(definition_.keys[key_number]),
      key_number_(key_number),
      duplicate_offset_(source.duplicate_pointer_offset(key_number)),
      value_(key_.length()),
      index_(new key_index()) {
  index_->width_ = sortable_width(key_);
  index_->stride_ = index_->width_ + 4;
  const std::size_t reserve = static_cast<std::size_t>(
      std::min<std::uint64_t>(definition_.record_count, source.record_capacity()));
  index_->rows_.reserve(reserve * index_->stride_);
}

bool key_index::builder::add(std::uint32_t address, const std::uint8_t* record,
                             const std::uint8_t* slot, std::uint32_t* row, std::uint8_t* sortable) {
  extract_key(key_, record, value_.data());
  if (is_null_key(key_, value_.data())) return false;
  grown_bytes& rows = index_->rows_;
  const std::size_t at = rows.size();
  rows.resize(at + index_->stride_);
  make_sortable(key_, definition_.acs, value_.data(), rows.data() + at);
  put_u32(rows.data() + at + index_->width_, address);
  if (linked()) {
    links_.push_back(get_hl32(slot + duplicate_offset_));
    links_.push_back(get_hl32(slot + duplicate_offset_ + 4));
  }
  std::memcpy(sortable, rows.data() + at, index_->width_);
  *row = static_cast<std::uint32_t>(at / index_->stride_);
  return true;
}

int key_index::builder::finish(std::unique_ptr<key_index>* out, error* err) {
  const std::size_t processors = std::min<std::size_t>(processor_count(), max_parts);
  index_->sort_rows(processors);
  if (linked()) {
    if (int s = index_->follow_chains(key_number_, links_, err)) return s;
    index_->check_row_order();
  }
  index_->fill_ranks(processors);
  *out = std::move(index_);
  return status_ok;
}

void key_index::check_row_order() {
  for (std::size_t i = 1; i < order_.size(); ++i) {
    if (order_[i] < order_[i - 1] && std::memcmp(row(order_[i]), row(order_[i - 1]), width_) == 0) {
      in_row_order_ = false;
      return;
    }
  }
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

std::size_t key_index::rank_of(std::uint32_t address, std::size_t* row) const {
  const std::size_t r = *row;
  if (r < inverse_.size() && row_address(static_cast<std::uint32_t>(r)) == address) {
    *row = r + 1;
    return inverse_[r];
  }
  // Off the rows walked in order (a record whose key is null has none): a search.
  const std::size_t rank = rank_of(address);
  if (rank != npos) *row = order_[rank] + std::size_t{1};
  return rank;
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
