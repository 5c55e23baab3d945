#include "btrieve/record_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/key_order.h"
#include "btrieve/layout.h"
#include "btrieve/operation.h"
#include "btrieve/parallel.h"

namespace btrieve {

namespace {

// The position block: a tag, then the number of the engine's entry for the open file.
constexpr std::uint8_t block_tag[4] = {'Q', 'X', 'B', 'T'};

// Read-ahead: the Get Next calls in a row after which a walk is taken for a walk, the ring's size,
// and the distance in bytes beyond which the next record's page counts as far (nearer pages come
// in the runs the file's own page cache reads, at little cost).
// A read takes a couple of microseconds, about as long as the caller spends on a record, so
// several threads read at once, so that they keep ahead of the caller even when they get less
// of the processors than it does.
constexpr std::size_t ahead_after = 8;
constexpr std::size_t ahead_bytes = 4u << 20;
constexpr std::size_t ahead_threads = 4;
// A source that reads records ahead itself (the SQLite form) reads a whole record a rank through a
// search of its own tree, several times a page read: more threads keep ahead of the caller.
constexpr std::size_t along_threads = 6;

// The processors beside the caller's: the threads a read-ahead may have. With none they would only
// take time from the walk: the walk then asks the system to read the far pages of the ranks
// ahead (file::will_need_page), hint_lead ranks ahead, in batches of half that, which keeps reads
// from the device in flight without a thread; and it does so for any path with more than one far
// step in hint_share.
std::size_t spare_processors() { return processor_count() - 1; }
constexpr std::size_t hint_lead = 64;
// A ranked walk that gives back the pages it has passed does so each time it has passed this many
// bytes more of the file.
constexpr std::uint64_t drop_stretch = 8u << 20;
constexpr std::size_t hint_share = 64;
constexpr std::size_t far_bytes = key_index::far_distance;

bool is_get(int op) { return op >= op_get_equal && op <= op_get_last; }
bool is_step(int op) {
  return op == op_step_next || (op >= op_step_first && op <= op_step_previous);
}

}  // namespace

int engine::failed(int status, std::string reason) {
  last_error_.status = status;
  last_error_.reason = std::move(reason);
  return status;
}

int engine::source_failed(const open_file& f, int status, const error& err) {
  // (The cause is copied from its bytes, here and below: a string's copy assignment would be
  // instantiated in this object, and a program that links only the file reader would take in the
  // whole engine with it to resolve its own copy assignments.)
  if (f.paged == nullptr) last_cause_.assign(err.reason.data(), err.reason.size());
  return failed(status, f.source->path() + ": " + err.reason);
}

engine::open_file* engine::lookup(const std::uint8_t* block) {
  if (block == nullptr || std::memcmp(block, block_tag, 4) != 0) return nullptr;
  auto it = files_.find(get_u32(block + 4));
  return it == files_.end() ? nullptr : &it->second;
}

int engine::call(int operation, std::uint8_t* position_block, void* data_buffer,
                 std::uint16_t* data_length, void* key_buffer, std::uint8_t key_length,
                 int key_number) {
  request r{static_cast<std::uint8_t*>(data_buffer), data_length,
            static_cast<std::uint8_t*>(key_buffer), key_length, key_number};
  last_cause_.clear();
  int op = operation;
  // Lock biases mean nothing to a reader of files no one else writes through this engine.
  if (op >= 100 && op < 500) {
    const int base = op % 100;
    if (is_get(base) || is_get(base - key_only_bias) || is_step(base)) op = base;
  }
  switch (op) {
    case op_open:
      return open(position_block, r);
    case op_close:
      return close(position_block);
    case op_stop:
      files_.clear();
      return status_ok;
    case op_begin_transaction:
    case op_end_transaction:
    case op_abort_transaction:
    case op_set_owner:
    case op_clear_owner:
      return status_ok;
    case op_create:
    case op_extend:
    case op_create_index:
    case op_drop_index:
    case op_insert_extended:
      return failed(status_not_allowed, "the engine reads files and does not write them");
    default:
      break;
  }
  const bool ranked = op == op_step_first_ranked || op == op_step_next_ranked;
  const bool indexing = op == op_step_first_indexing || op == op_step_next_indexing;
  const bool known = op == op_insert || op == op_update || op == op_delete || is_get(op) ||
                     is_get(op - key_only_bias) || is_step(op) || op == op_stat ||
                     op == op_get_position || op == op_get_direct || op == op_key_spread ||
                     ranked || indexing;
  if (!known) return failed(status_invalid_operation, "operation " + std::to_string(operation));
  open_file* f = lookup(position_block);
  if (f == nullptr) return failed(status_not_open, "no open file in the position block");
  // A walk that builds an index and has not passed the last record ends with any other call but
  // Get Position (which leaves the walk where it is): what it built goes.
  if (f->building && !f->building_done && op != op_step_next_indexing && op != op_get_position) {
    f->building.reset();
    f->building_key = -1;
  }
  if (indexing) return step_indexing(*f, op, r);
  if (op == op_insert || op == op_update || op == op_delete) {
    return failed(status_access_denied, "the file is open read-only");
  }
  if (is_get(op)) return get(*f, op, false, r);
  if (is_get(op - key_only_bias)) return get(*f, op - key_only_bias, true, r);
  if (is_step(op)) return step(*f, op, r);
  if (op == op_key_spread) return key_spread(*f, r);
  if (ranked) return step_ranked(*f, op, r);
  if (op == op_stat) return stat(*f, r);
  if (op == op_get_position) return get_position(*f, r);
  return get_direct(*f, r);
}

int engine::open(std::uint8_t* block, const request& r) {
  if (block == nullptr) return failed(status_invalid_file_name, "no position block");
  if (r.key_number == -1 || r.key_number == -3 || r.key_number < -4) {
    return failed(status_access_denied, "open mode " + std::to_string(r.key_number) +
                                            " would write; files open read-only");
  }
  if (r.key == nullptr) return failed(status_invalid_file_name, "no file name");
  std::size_t length = 0;
  while (length < r.key_length && r.key[length] != 0) ++length;
  if (length == r.key_length) return failed(status_invalid_file_name, "file name not terminated");
  const std::string name(reinterpret_cast<const char*>(r.key), length);
  if (name.empty()) return failed(status_invalid_file_name, "empty file name");
  error err;
  auto source = open_record_source(name, &err, access_, options_);
  if (!source) {
    if (is_sqlite_form(name)) last_cause_.assign(err.reason.data(), err.reason.size());
    return failed(err.status, name + ": " + err.reason);
  }
  // The entry is made whole before it joins the table, so that an allocation that fails leaves
  // the table as it was.
  open_file entry;
  const std::size_t keys = source->definition().keys.size();
  entry.indexes.resize(keys);
  entry.positions.resize(keys);
  entry.pages.resize(keys);
  entry.offsets.resize(keys);
  entry.checked.resize(keys);
  entry.paged = source->btrieve_file();
  entry.source = std::move(source);
  const std::uint32_t id = next_id_;
  files_.emplace(id, std::move(entry));
  ++next_id_;
  if (lookup(block) != nullptr) files_.erase(get_u32(block + 4));
  std::memset(block, 0, position_block_size);
  std::memcpy(block, block_tag, 4);
  put_u32(block + 4, id);
  return status_ok;
}

int engine::close(std::uint8_t* block) {
  open_file* f = lookup(block);
  if (f == nullptr) return failed(status_not_open, "no open file in the position block");
  // Whatever was read of a file that changed before its close is not to be trusted: the close
  // says so. The file is closed all the same.
  error err;
  const int s = f->source->check_unchanged(&err);
  const std::string reason = s != status_ok ? f->source->path() + ": " + err.reason : "";
  if (s != status_ok && f->paged == nullptr)
    last_cause_.assign(err.reason.data(), err.reason.size());
  files_.erase(get_u32(block + 4));
  std::memset(block, 0, position_block_size);
  return s != status_ok ? failed(s, reason) : status_ok;
}

int engine::unchanged(open_file& f) {
  error err;
  if (int s = f.source->check_unchanged(&err)) return source_failed(f, s, err);
  return status_ok;
}

int engine::index_of(open_file& f, int key, key_index** index) {
  if (!f.indexes[key]) {
    error err;
    int s = status_ok;
    if (f.building && f.building_done && f.building_key == key) {
      // A walk that built the index has passed the last record: what it built is finished.
      std::unique_ptr<key_index::builder> building = std::move(f.building);
      f.building_key = -1;
      s = building->finish(&f.indexes[key], &err);
    } else {
      s = key_index::build(*f.source, key, &f.indexes[key], &err);
    }
    if (s != status_ok) return source_failed(f, s, err);
  }
  *index = f.indexes[key].get();
  return status_ok;
}

// Reads the record at address, hands it (or the part that fits) and its key value to the caller
// and makes it current.
int engine::deliver(open_file& f, std::uint32_t address, bool with_data, int key,
                    const request& r) {
  error err;
  const std::uint8_t* record = nullptr;
  std::size_t size = 0;
  if (int s = f.source->record_at(address, &f.record, &record, &size, &err)) {
    return source_failed(f, s, err);
  }
  int status = status_ok;
  if (with_data && r.data_length != nullptr) {
    const std::size_t room = r.data == nullptr ? 0 : *r.data_length;
    const std::size_t n = std::min(room, size);
    if (n > 0) std::memcpy(r.data, record, n);
    *r.data_length = static_cast<std::uint16_t>(n);
    if (n < size) {
      status =
          failed(status_data_buffer_too_short,
                 "record of " + std::to_string(size) + " bytes, buffer of " + std::to_string(room));
    }
  } else if (with_data) {
    status = failed(status_data_buffer_too_short, "no data length");
  }
  if (key >= 0) extract_key(f.source->definition().keys[key], record, r.key);
  f.delivered = record;
  f.has_current = true;
  f.address = address;
  return status;
}

int engine::get(open_file& f, int op, bool key_only, const request& r) {
  const file_definition& d = f.source->definition();
  const int k = r.key_number;
  if (k < 0 || static_cast<std::size_t>(k) >= d.keys.size()) {
    return failed(status_invalid_key_number,
                  "key " + std::to_string(k) + " of " + std::to_string(d.keys.size()));
  }
  const key_definition& key = d.keys[k];
  if (r.key == nullptr || r.key_length < key.length()) {
    return failed(status_key_buffer_too_short,
                  "key " + std::to_string(k) + " is " + std::to_string(key.length()) + " bytes");
  }
  // Every Get but Next and Previous begins a walk (a pass over the file): a file that changed
  // since it was opened is refused here.
  if (op != op_get_next && op != op_get_previous) {
    if (int s = unchanged(f)) return s;
  }
  key_index* index = nullptr;
  if (int s = index_of(f, k, &index)) return s;
  std::size_t rank = 0;
  const std::size_t size = index->size();
  auto sought = [&] {
    std::vector<std::uint8_t> form(index->width());
    make_sortable(key, d.acs, r.key, form.data());
    return form;
  };
  switch (op) {
    case op_get_equal: {
      const auto form = sought();
      rank = index->lower_bound(form.data());
      if (rank == size || std::memcmp(index->sortable(rank), form.data(), form.size()) != 0) {
        return failed(status_key_not_found, "no record with that key value");
      }
      break;
    }
    case op_get_greater:
    case op_get_greater_or_equal: {
      const auto form = sought();
      rank =
          op == op_get_greater ? index->upper_bound(form.data()) : index->lower_bound(form.data());
      if (rank == size) return failed(status_end_of_file, "no greater key value");
      break;
    }
    case op_get_less:
    case op_get_less_or_equal: {
      const auto form = sought();
      const std::size_t bound =
          op == op_get_less ? index->lower_bound(form.data()) : index->upper_bound(form.data());
      if (bound == 0) return failed(status_end_of_file, "no smaller key value");
      rank = bound - 1;
      break;
    }
    case op_get_first:
    case op_get_last:
      if (size == 0) return failed(status_end_of_file, "no record on key " + std::to_string(k));
      rank = op == op_get_first ? 0 : size - 1;
      break;
    default: {  // next, previous
      if (!f.has_current || f.key_path < 0) {
        return failed(status_invalid_positioning, "no current record on a key path");
      }
      if (f.key_path != k) {
        return failed(status_different_key_number,
                      "current key path is " + std::to_string(f.key_path));
      }
      if (op == op_get_next) {
        if (f.rank + 1 >= size) return failed(status_end_of_file, "after the last record");
        rank = f.rank + 1;
      } else {
        if (f.rank == 0) return failed(status_end_of_file, "before the first record");
        rank = f.rank - 1;
      }
      break;
    }
  }
  if (op == op_get_next || op == op_get_first) {
    f.run = op == op_get_next ? f.run + 1 : 0;
    walk_ahead(f, k, *index, rank);
  } else {
    f.run = 0;
    stop_ahead(f);
  }
  // A walk forward reads the next rank's record soon.
  if (op == op_get_next && rank + 1 < size) f.source->expect_record(index->address(rank + 1));
  const int s = deliver(f, index->address(rank), !key_only, k, r);
  if (s == status_ok || s == status_data_buffer_too_short) {
    f.key_path = k;
    f.rank = rank;
  }
  return s;
}

int engine::step(open_file& f, int op, const request& r) {
  f.run = 0;
  stop_ahead(f);
  error err;
  std::uint32_t address = 0;
  int s = status_ok;
  if (op == op_step_first || op == op_step_last) {
    if (int c = unchanged(f)) return c;
  }
  if (op == op_step_first) {
    s = f.source->first_address(&address, &err);
  } else if (op == op_step_last) {
    s = f.source->last_address(&address, &err);
  } else if (!f.has_current) {
    return failed(status_invalid_positioning, "no current record");
  } else if (op == op_step_next) {
    s = f.source->next_address(f.address, &address, &err);
  } else {
    s = f.source->previous_address(f.address, &address, &err);
  }
  if (s == status_end_of_file) return failed(s, "end of file");
  if (s != status_ok) return source_failed(f, s, err);
  s = deliver(f, address, true, -1, r);
  if (s == status_ok || s == status_data_buffer_too_short) f.key_path = -1;
  return s;
}

// The key index of the request's key number, built when it is not yet.
int engine::key_path_of(open_file& f, const request& r, key_index** index) {
  const std::size_t keys = f.source->definition().keys.size();
  if (r.key_number < 0 || static_cast<std::size_t>(r.key_number) >= keys) {
    return failed(status_invalid_key_number,
                  "key " + std::to_string(r.key_number) + " of " + std::to_string(keys));
  }
  return index_of(f, r.key_number, index);
}

int engine::key_spread(open_file& f, const request& r) {
  if (r.data == nullptr || r.data_length == nullptr || *r.data_length < spread_size) {
    return failed(status_data_buffer_too_short,
                  "the spread needs " + std::to_string(spread_size) + " bytes");
  }
  if (int s = unchanged(f)) return s;
  key_index* index = nullptr;
  if (int s = key_path_of(f, r, &index)) return s;
  put_u32(r.data + spread_records, static_cast<std::uint32_t>(index->size()));
  // A form without pages (the SQLite form) reads each record by a search of its own tree in any
  // order, by key or by position alike (a step by position is a query of its own): no step along
  // the key costs more than one in position order, so none counts as far.
  const std::size_t far = f.paged != nullptr ? index->far_steps() : 0;
  put_u32(r.data + spread_far_steps, static_cast<std::uint32_t>(far));
  put_u32(r.data + spread_ahead_threads, static_cast<std::uint32_t>(read_ahead_threads()));
  put_u32(r.data + spread_row_order, index->in_row_order() ? 1 : 0);
  put_u32(r.data + spread_pages_in_memory,
          f.paged != nullptr ? f.paged->pages_in_memory(spread_samples) : 0);
  *r.data_length = spread_size;
  return status_ok;
}

int engine::step_ranked(open_file& f, int op, const request& r) {
  if (r.key == nullptr || r.key_length < 4) {
    return failed(status_key_buffer_too_short, "a rank needs 4 bytes of key buffer");
  }
  key_index* index = nullptr;
  if (int s = key_path_of(f, r, &index)) return s;
  const bool first = op == op_step_first_ranked;
  const int s = step(f, first ? op_step_first : op_step_next, r);
  if (s == status_end_of_file && !first) {
    if (int c = unchanged(f)) return c;
    // The walk has ranked every record: the index goes, and with it its memory, until a later
    // call on the path builds it again.
    f.indexes[r.key_number].reset();
    f.pages[r.key_number].reset();
    f.offsets[r.key_number].reset();
    f.checked[r.key_number] = false;
    return failed(s, "end of file");
  }
  if (s != status_ok && s != status_data_buffer_too_short) return s;
  if (first) {
    f.ranked_row = 0;
    // The key buffer's first byte asks that the pages passed be given back.
    f.drop_behind = r.key[0] == 1 ? 0 : UINT64_MAX;
  }
  drop_passed_pages(f);
  const std::size_t rank = index->rank_of(f.address, &f.ranked_row);
  put_u32(r.key, rank == key_index::npos ? no_rank : static_cast<std::uint32_t>(rank));
  return s;
}

void engine::drop_passed_pages(open_file& f) {
  std::uint32_t physical = 0;
  if (f.drop_behind != UINT64_MAX && f.paged != nullptr &&
      f.paged->physical_page_of(f.address, &physical) == status_ok) {
    const std::uint64_t offset = std::uint64_t{physical} * f.paged->definition().page_size;
    if (offset > f.drop_behind + drop_stretch) {
      f.paged->drop_pages_before(physical);
      f.drop_behind = offset;
    }
  }
}

std::size_t engine::read_ahead_threads() const {
  return ahead_mode_ == read_ahead_mode::off ? 0 : std::min(ahead_threads, spare_processors());
}

int engine::step_indexing(open_file& f, int op, const request& r) {
  const std::size_t keys = f.source->definition().keys.size();
  if (r.key_number < 0 || static_cast<std::size_t>(r.key_number) >= keys) {
    return failed(status_invalid_key_number,
                  "key " + std::to_string(r.key_number) + " of " + std::to_string(keys));
  }
  const int k = r.key_number;
  const bool first = op == op_step_first_indexing;
  if (first) {
    f.building.reset();
    f.building_key = -1;
    if (f.indexes[k] || f.paged == nullptr || spare_processors() > 0) {
      return failed(status_invalid_operation,
                    "key " + std::to_string(k) + " is not indexed along a walk here");
    }
    const std::size_t width = sortable_width(f.source->definition().keys[k]);
    if (r.key == nullptr || r.key_length < indexing_sortable + width) {
      return failed(status_key_buffer_too_short, "the sortable key needs " +
                                                     std::to_string(indexing_sortable + width) +
                                                     " bytes of key buffer");
    }
    auto building = std::make_unique<key_index::builder>(*f.source, k);
    // A file the system does not hold in memory as the walk begins is read once, and its pages
    // are given back behind the walk, to leave the memory to what the walk keeps.
    f.drop_behind =
        f.paged->pages_in_memory(spread_samples) * 8 < spread_samples * 7 ? 0 : UINT64_MAX;
    const int s = step(f, op_step_first, r);
    if (s != status_ok && s != status_data_buffer_too_short) return s;
    f.building = std::move(building);
    f.building_key = k;
    f.building_done = false;
    if (int c = add_to_building(f, r)) return c;
    return s;
  }
  if (!f.building || f.building_done || f.building_key != k) {
    return failed(status_invalid_positioning, "no walk that builds key " + std::to_string(k));
  }
  const int s = step(f, op_step_next, r);
  if (s == status_end_of_file) {
    if (int c = unchanged(f)) {
      f.building.reset();
      f.building_key = -1;
      return c;
    }
    f.building_done = true;
    return failed(s, "end of file");
  }
  if (s != status_ok && s != status_data_buffer_too_short) {
    f.building.reset();
    f.building_key = -1;
    return s;
  }
  drop_passed_pages(f);
  if (int c = add_to_building(f, r)) return c;
  return s;
}

int engine::add_to_building(open_file& f, const request& r) {
  key_index::builder& building = *f.building;
  const std::uint8_t* slot = nullptr;
  const std::uint8_t* record = f.delivered;
  if (building.linked()) {
    // The duplicate pointers lie in the slot, past the record's bytes: the record is taken from
    // there too (a read of the slot may reuse the buffer the record was delivered from).
    error err;
    if (int s = f.paged->slot_of(f.address, &slot, &err)) {
      f.building.reset();
      f.building_key = -1;
      return failed(s, f.paged->path() + ": " + err.reason);
    }
    record = slot + f.source->data_offset();
  }
  std::uint32_t row = no_rank;
  if (!building.add(f.address, record, slot, &row, r.key + indexing_sortable)) {
    std::memset(r.key + indexing_sortable, 0, building.width());
  }
  put_u32(r.key + indexing_row, row);
  r.key[indexing_width] = static_cast<std::uint8_t>(building.width());
  r.key[indexing_width + 1] = static_cast<std::uint8_t>(building.width() >> 8);
  r.key[indexing_chains] = building.linked() ? 1 : 0;
  return status_ok;
}

int engine::get_position(open_file& f, const request& r) {
  if (!f.has_current) return failed(status_invalid_positioning, "no current record");
  if (r.data == nullptr || r.data_length == nullptr || *r.data_length < 4) {
    return failed(status_data_buffer_too_short, "a position needs 4 bytes");
  }
  put_u32(r.data, f.address);
  *r.data_length = 4;
  return status_ok;
}

int engine::get_direct(open_file& f, const request& r) {
  const file_definition& d = f.source->definition();
  if (r.data == nullptr || r.data_length == nullptr || *r.data_length < 4) {
    return failed(status_data_buffer_too_short, "the position needs 4 bytes of data buffer");
  }
  const int k = r.key_number;
  if (k >= 0) {
    if (static_cast<std::size_t>(k) >= d.keys.size()) {
      return failed(status_invalid_key_number, "key " + std::to_string(k));
    }
    if (r.key == nullptr || r.key_length < d.keys[k].length()) {
      return failed(status_key_buffer_too_short, "key buffer too short");
    }
  }
  const std::uint32_t address = get_u32(r.data);
  key_index* index = nullptr;
  if (k >= 0) {
    if (int s = index_of(f, k, &index)) return s;
  }
  const int s = deliver(f, address, true, k, r);
  if (s != status_ok && s != status_data_buffer_too_short) return s;
  if (index != nullptr && f.key_path == k && f.rank < index->size() &&
      index->address(f.rank) == address) {
    return s;  // the current record of this path again (Get Position, then Get Direct)
  }
  f.run = 0;
  stop_ahead(f);
  f.key_path = -1;
  if (index != nullptr) {
    // A record whose key is null is not on the path; it is current, but not on a key path.
    const std::size_t rank = index->rank_of(address);
    if (rank != key_index::npos) {
      f.key_path = k;
      f.rank = rank;
    }
  }
  return s;
}

void engine::stop_ahead(open_file& f) {
  if (f.along_key >= 0) {
    f.source->read_along(nullptr, 0, 0);
    f.along_key = -1;
  }
  if (!f.ahead) return;
  f.paged->lend_page(UINT32_MAX, nullptr);
  f.ahead.reset();  // stops and joins the threads
  f.ahead_key = -1;
}

// Called before the record at rank of key path k is read by a Get First or Get Next. Starts a
// read-ahead of the ranks after it when the walk is long enough and the path's records lie far
// apart, restarts it when the walk is not where it reads, and otherwise lends the file the page
// the read-ahead has for this rank.
// The same for a source of another form, which reads the records ahead itself: it is given the
// positions of the path's ranks when the walk is long enough, and left to go on while the walk
// asks for the ranks in turn.
void engine::walk_along(open_file& f, int k, key_index& index, std::size_t rank) {
  if (f.along_key == k && f.along_next == rank) {
    f.along_next = rank + 1;
    return;
  }
  stop_ahead(f);
  if (ahead_mode_ == read_ahead_mode::off) return;
  if (ahead_mode_ == read_ahead_mode::automatic &&
      (f.run < ahead_after || spare_processors() == 0)) {
    return;
  }
  if (!f.positions[k]) {
    try {
      auto positions = std::make_shared<std::vector<std::uint32_t>>(index.size());
      for (std::size_t i = 0; i < index.size(); ++i) (*positions)[i] = index.address(i);
      f.positions[k] = std::move(positions);
    } catch (const std::bad_alloc&) {
      return;  // no memory for the list: this walk goes without reading ahead
    }
  }
  std::size_t threads = std::min(along_threads, spare_processors());
  if (ahead_mode_ == read_ahead_mode::always) threads = std::max<std::size_t>(threads, 1);
  f.source->read_along(f.positions[k], rank + 1, threads);
  f.along_key = k;
  f.along_next = rank + 1;
}

void engine::walk_ahead(open_file& f, int k, key_index& index, std::size_t rank) {
  if (f.paged == nullptr) return walk_along(f, k, index, rank);
  if (ahead_mode_ == read_ahead_mode::off) return;
  file& paged = *f.paged;
  if (f.ahead && (f.ahead_key != k || f.ahead_next != rank)) stop_ahead(f);
  if (!f.ahead) {
    if (f.checked[k] && !f.pages[k]) return;  // a path whose records follow the file
    const bool hints = ahead_mode_ == read_ahead_mode::automatic && spare_processors() == 0;
    if (ahead_mode_ == read_ahead_mode::automatic && f.run < ahead_after) return;
    if (!f.checked[k]) {
      f.checked[k] = true;
      const std::size_t size = index.size();
      const std::uint32_t page_size = paged.definition().page_size;
      const std::uint32_t far_pages = std::max<std::uint32_t>(1, far_bytes / page_size);
      auto page_of = [&](std::size_t i) {
        std::uint32_t p = UINT32_MAX;
        if (paged.physical_page_of(index.address(i), &p) != status_ok) p = UINT32_MAX;
        return p;
      };
      // A path whose records mostly follow the file is read in runs of pages at little cost. It
      // is told apart before the list of pages is made: most paths follow the file, and the list
      // (4 bytes a record) would only be thrown away.
      std::size_t far = 0;
      std::uint32_t before = UINT32_MAX;
      for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t p = page_of(i);
        if (p != UINT32_MAX && before != UINT32_MAX &&
            (p > before ? p - before : before - p) > far_pages) {
          ++far;
        }
        before = p;
      }
      if (far * 2 > size || ahead_mode_ == read_ahead_mode::always ||
          (hints && far * hint_share > size)) {
        try {
          auto pages = std::make_shared<std::vector<std::uint32_t>>(size);
          for (std::size_t i = 0; i < size; ++i) (*pages)[i] = page_of(i);
          // The address of a 6.x record is its logical page times the page size plus the
          // offset of its slot.
          std::shared_ptr<std::vector<std::uint16_t>> offsets;
          if (paged.reads_slots_alone()) {
            offsets = std::make_shared<std::vector<std::uint16_t>>(size);
            for (std::size_t i = 0; i < size; ++i) {
              (*offsets)[i] = static_cast<std::uint16_t>(index.address(i) % page_size);
            }
          }
          f.pages[k] = std::move(pages);
          f.offsets[k] = std::move(offsets);
        } catch (const std::bad_alloc&) {
          return;  // no memory for the lists: this path is walked without a read-ahead
        }
      }
    }
    if (!f.pages[k]) return;
    if (hints) {
      hint_ahead(f, k, rank);
      return;
    }
    std::unique_ptr<page_source> source = paged.another_source();
    if (!source) return;
    const std::uint32_t page_size = paged.definition().page_size;
    std::size_t threads = std::min(ahead_threads, spare_processors());
    if (ahead_mode_ == read_ahead_mode::always) threads = std::max<std::size_t>(threads, 1);
    try {
      f.ahead = std::make_unique<read_ahead>(
          std::move(source), page_size, f.pages[k], rank + 1, threads,
          std::max<std::size_t>(1, ahead_bytes / page_size), f.offsets[k],
          paged.physical_record_length(), ahead_mode_ == read_ahead_mode::automatic);
    } catch (const std::bad_alloc&) {
      // No memory for the ring: the walk goes on without a read-ahead, and does not try again
      // on this path (the list of its pages is given back).
      f.pages[k].reset();
      f.offsets[k].reset();
      return;
    }
    f.ahead_key = k;
    f.ahead_next = rank + 1;
    ++ahead_walks_;
    return;
  }
  std::uint32_t page = UINT32_MAX;
  const std::uint8_t* bytes = f.ahead->find(rank, &page, ahead_mode_ == read_ahead_mode::always);
  if (bytes != nullptr) ++ahead_pages_;
  if (bytes != nullptr && f.offsets[k]) {
    paged.lend_slot(page, (*f.offsets[k])[rank], bytes);
  } else {
    paged.lend_page(bytes != nullptr ? page : UINT32_MAX, bytes);
  }
  f.ahead_next = rank + 1;
}

// The system is asked for the far pages of the ranks after rank, up to hint_lead of them, each
// once: a page near the one before it comes in the run of pages the file reads with it.
void engine::hint_ahead(open_file& f, int k, std::size_t rank) {
  const std::vector<std::uint32_t>& pages = *f.pages[k];
  if (f.hinted <= rank || f.hinted > rank + hint_lead) f.hinted = rank + 1;  // a walk anew
  if (f.hinted >= rank + hint_lead / 2) return;
  const std::uint32_t far_pages =
      std::max<std::uint32_t>(1, far_bytes / f.paged->definition().page_size);
  const std::size_t end = std::min(pages.size(), rank + hint_lead);
  for (std::size_t i = f.hinted; i < end; ++i) {
    const std::uint32_t p = pages[i];
    const std::uint32_t before = pages[i - 1];
    if (p == UINT32_MAX) continue;
    if (before == UINT32_MAX || (p > before ? p - before : before - p) > far_pages) {
      f.paged->will_need_page(p);
      ++ahead_hints_;
    }
  }
  f.hinted = std::max(f.hinted, end);
}

int engine::stat(open_file& f, const request& r) {
  const file_definition& d = f.source->definition();
  std::vector<std::uint8_t> reply(stat_segments, 0);
  put_u16(reply.data() + stat_record_length, d.record_length);
  put_u16(reply.data() + stat_page_size, d.page_size);
  put_u16(reply.data() + stat_key_count, static_cast<std::uint16_t>(d.keys.size()));
  put_u32(reply.data() + stat_record_count, d.record_count);
  // A form without a control record has no file flags but the variable records' one, and no
  // duplicate pointers held in reserve.
  const std::uint16_t flags =
      f.paged ? f.paged->file_flags() : (d.variable ? layout::file_variable : 0);
  put_u16(reply.data() + stat_file_flags, flags);
  reply[stat_duplicate_pointers] =
      static_cast<std::uint8_t>(f.paged ? f.paged->reserved_duplicate_pointers() : 0);
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    for (std::size_t s = 0; s < d.keys[k].segments.size(); ++s) {
      const segment_definition& seg = d.keys[k].segments[s];
      std::uint8_t spec[stat_segment_size] = {};
      put_u16(spec + stat_segment_position, seg.position);
      put_u16(spec + stat_segment_length, seg.length);
      put_u16(spec + stat_segment_flags, seg.flags);
      put_u32(spec + stat_segment_distinct, s == 0 ? d.keys[k].distinct_values : 0);
      spec[stat_segment_type] = seg.type;
      spec[stat_segment_null] = seg.null_value;
      spec[stat_segment_key] = static_cast<std::uint8_t>(k);
      spec[stat_segment_acs] = static_cast<std::uint8_t>(seg.acs >= 0 ? seg.acs : 0);
      reply.insert(reply.end(), spec, spec + stat_segment_size);
    }
  }
  const std::size_t specs = reply.size();
  const std::size_t room = r.data == nullptr || r.data_length == nullptr ? 0 : *r.data_length;
  for (const acs_table& table : d.acs) {
    if (reply.size() + stat_acs_size > room) break;
    reply.push_back(layout::acs_mark);
    std::uint8_t name[layout::acs_name_size];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, table.name.data(), std::min<std::size_t>(sizeof name, table.name.size()));
    reply.insert(reply.end(), name, name + sizeof name);
    reply.insert(reply.end(), table.weights.begin(), table.weights.end());
  }
  if (r.key != nullptr && r.key_length > 0) r.key[0] = 0;  // no extension file
  const std::size_t n = std::min(room, reply.size());
  if (n > 0) std::memcpy(r.data, reply.data(), n);
  if (r.data_length != nullptr) *r.data_length = static_cast<std::uint16_t>(n);
  if (room < specs) {
    return failed(status_data_buffer_too_short, "statistics need " + std::to_string(specs) +
                                                    " bytes, buffer of " + std::to_string(room));
  }
  return status_ok;
}

}  // namespace btrieve
