#include "btrieve/sqlite_source.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "btrieve/parallel.h"

namespace btrieve {

namespace {

// Bounds of what the tables may describe, so that a hostile database cannot make the reader loop
// or allocate without end.
constexpr std::size_t max_keys = 119;
constexpr std::size_t max_segments = 255;
constexpr std::size_t acs_size = 256;
constexpr std::size_t acs_name_length = 8;
constexpr std::int64_t highest_position = UINT32_MAX;
// Databases of at least this many records are walked in parts, one reader connection each.
constexpr std::uint32_t parallel_records = 1u << 16;
constexpr std::size_t max_readers = 8;
// The page cache of each reader connection, in KiB, as PRAGMA cache_size takes it (negative): the
// pages a walk in id order reads pass through once, and those of a read by position (the tree's
// inner pages) are mostly the OS's to keep; the first reader's cache also holds the schema.
constexpr int reader_cache_kib = 512;

class statement {
 public:
  statement() = default;
  ~statement() { sqlite3_finalize(s_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  sqlite3_stmt** out() { return &s_; }
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Status of an SQLite failure: 30 for SQL the database does not answer (a table or column it
// lacks), 2 for a database that cannot be read.
int status_of(int code) {
  return (code & 0xFF) == SQLITE_ERROR ? status_not_btrieve : status_io_error;
}

int sqlite_fail(sqlite3* db, int code, const std::string& what, error* err) {
  const int status = status_of(code);
  const std::string text = sqlite_failure(db, code);
  return fail(
      err, status,
      (status == status_not_btrieve ? "not of the SQLite form's schema: " : "cannot be read: ") +
          (what.empty() ? text : what + ": " + text));
}

int schema_fail(error* err, const std::string& what) {
  return fail(err, status_not_btrieve, "not of the SQLite form's schema: " + what);
}

int prepare(sqlite3* db, const std::string& sql, statement* s, error* err) {
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, s->out(), nullptr);
  if (rc != SQLITE_OK) return sqlite_fail(db, rc, "", err);
  return status_ok;
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an INTEGER";
    case SQLITE_FLOAT:
      return "a REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "a BLOB";
    default:
      return "NULL";
  }
}

// Column i of the current row as an integer from low to high; where names it in the reason.
int integer_column(sqlite3_stmt* s, int i, std::int64_t low, std::int64_t high,
                   const std::string& where, std::int64_t* value, error* err) {
  const int type = sqlite3_column_type(s, i);
  const std::string name = where + " " + sqlite3_column_name(s, i);
  if (type != SQLITE_INTEGER) {
    return schema_fail(err, name + " is " + type_name(type) + ", not an INTEGER");
  }
  const std::int64_t v = sqlite3_column_int64(s, i);
  if (v < low || v > high) {
    return schema_fail(err, name + " is " + std::to_string(v) + ", not " + std::to_string(low) +
                                " to " + std::to_string(high));
  }
  *value = v;
  return status_ok;
}

// A collating sequence from an acs_name and an acs column: false when the acs is NULL.
int acs_columns(sqlite3_stmt* s, int name_column, int acs_column, const std::string& where,
                bool* present, acs_table* table, error* err) {
  *present = false;
  const int type = sqlite3_column_type(s, acs_column);
  if (type == SQLITE_NULL) return status_ok;
  const int bytes = sqlite3_column_bytes(s, acs_column);
  if (type != SQLITE_BLOB || bytes != static_cast<int>(acs_size)) {
    return schema_fail(err, where + " acs is " + type_name(type) + " of " + std::to_string(bytes) +
                                " bytes, not a BLOB of 256");
  }
  std::memcpy(table->weights.data(), sqlite3_column_blob(s, acs_column), acs_size);
  table->name.clear();
  if (sqlite3_column_type(s, name_column) != SQLITE_NULL) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, name_column));
    const int length = sqlite3_column_bytes(s, name_column);
    if (text != nullptr) {
      table->name.assign(text,
                         std::min<std::size_t>(static_cast<std::size_t>(length), acs_name_length));
    }
  }
  while (!table->name.empty() && (table->name.back() == ' ' || table->name.back() == '\0')) {
    table->name.pop_back();
  }
  *present = true;
  return status_ok;
}

// The index of a table in the definition's list, added when it is not there yet.
int acs_index(file_definition& d, const acs_table& table) {
  for (std::size_t i = 0; i < d.acs.size(); ++i) {
    if (d.acs[i].name == table.name && d.acs[i].weights == table.weights) {
      return static_cast<int>(i);
    }
  }
  d.acs.push_back(table);
  return static_cast<int>(d.acs.size() - 1);
}

std::string record_text(std::int64_t id) { return "record " + std::to_string(id); }

}  // namespace

std::unique_ptr<sqlite_source> sqlite_source::open(const std::string& path, error* err,
                                                   const source_options& options) {
  auto source = std::unique_ptr<sqlite_source>(new sqlite_source());
  source->path_ = path;
  snapshot_settings settings;
  settings.folder = options.snapshot_folder;
  settings.readers = std::min(processor_count(), max_readers);
  if (sqlite_snapshot::take(path, settings, &source->snapshot_, err) != status_ok) return nullptr;
  for (std::size_t i = 0; i < source->snapshot_->readers(); ++i) {
    const std::string pragma = "PRAGMA cache_size=-" + std::to_string(reader_cache_kib);
    sqlite3* db = source->snapshot_->reader(i);
    if (int rc = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr)) {
      sqlite_fail(db, rc, "", err);
      return nullptr;
    }
  }
  if (source->load_definition(err) != status_ok) return nullptr;
  return source;
}

int sqlite_source::load_definition(error* err) {
  sqlite3* db = snapshot_->reader(0);
  file_definition& d = definition_;
  {
    statement s;
    if (int st = prepare(db, "SELECT version FROM metadata_t", &s, err)) return st;
    int rows = 0;
    int rc = SQLITE_OK;
    std::int64_t version = 0;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      if (++rows > 1) break;
      if (sqlite3_column_type(s.get(), 0) != SQLITE_INTEGER) {
        return schema_fail(err, std::string("metadata_t version is ") +
                                    type_name(sqlite3_column_type(s.get(), 0)) +
                                    ", not an INTEGER");
      }
      version = sqlite3_column_int64(s.get(), 0);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite_fail(db, rc, "metadata_t", err);
    if (rows != 1) {
      return schema_fail(err, std::string("metadata_t holds ") +
                                  (rows == 0 ? "no row" : "more than one row") + ", not one");
    }
    if (version != 2 && version != 3) {
      return fail(err, status_not_btrieve,
                  "schema version " + std::to_string(version) +
                      " of the SQLite form; this engine reads versions 2 and 3");
    }
    schema_version_ = static_cast<int>(version);
  }
  d.version = schema_version_;
  {
    statement s;
    const std::string sql = std::string(
                                "SELECT record_length, physical_record_length, page_length, "
                                "variable_length_records") +
                            (schema_version_ == 2 ? ", acs_name, acs" : "") + " FROM metadata_t";
    if (int st = prepare(db, sql, &s, err)) return st;
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) return sqlite_fail(db, rc, "metadata_t", err);
    std::int64_t record_length = 0, physical = 0, page = 0, variable = 0;
    if (int st = integer_column(s.get(), 0, 4, 65535, "metadata_t", &record_length, err)) return st;
    if (int st = integer_column(s.get(), 1, 0, 65535, "metadata_t", &physical, err)) return st;
    if (int st = integer_column(s.get(), 2, 512, 65535, "metadata_t", &page, err)) return st;
    if (int st = integer_column(s.get(), 3, 0, 1, "metadata_t", &variable, err)) return st;
    d.record_length = static_cast<std::uint16_t>(record_length);
    physical_record_length_ = static_cast<std::uint16_t>(physical);
    d.page_size = static_cast<std::uint16_t>(page);
    d.variable = variable == 1;
    if (schema_version_ == 2) {
      bool present = false;
      acs_table table;
      if (int st = acs_columns(s.get(), 4, 5, "metadata_t", &present, &table, err)) return st;
      if (present) d.acs.push_back(table);
    }
  }
  if (int st = load_keys(err)) return st;
  {
    // The smallest index answers the count; the ends of the ids come from the table's own tree.
    statement s;
    if (int st = prepare(db,
                         "SELECT (SELECT count(*) FROM data_t), (SELECT min(id) FROM data_t), "
                         "(SELECT max(id) FROM data_t)",
                         &s, err)) {
      return st;
    }
    const int rc = sqlite3_step(s.get());
    if (rc != SQLITE_ROW) return sqlite_fail(db, rc, "data_t", err);
    const std::int64_t count = sqlite3_column_int64(s.get(), 0);
    if (count > highest_position) {
      return schema_fail(err, "data_t holds " + std::to_string(count) + " records");
    }
    d.record_count = static_cast<std::uint32_t>(count);
    if (count > 0) {
      lowest_id_ = sqlite3_column_int64(s.get(), 1);
      highest_id_ = sqlite3_column_int64(s.get(), 2);
    }
  }
  return status_ok;
}

int sqlite_source::load_keys(error* err) {
  sqlite3* db = snapshot_->reader(0);
  file_definition& d = definition_;
  const bool v3 = schema_version_ == 3;
  statement s;
  const std::string sql = std::string(
                              "SELECT number, segment, attributes, data_type, offset, length, "
                              "null_value") +
                          (v3 ? ", acs_name, acs" : "") + " FROM keys_t ORDER BY number, segment";
  if (int st = prepare(db, sql, &s, err)) return st;
  std::size_t rows = 0;
  int rc = SQLITE_OK;
  // Per key: the collating sequence its rows name, for its segments that name none.
  std::vector<int> key_acs;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    if (++rows > max_segments) {
      return schema_fail(err, "keys_t holds more than " + std::to_string(max_segments) + " rows");
    }
    const std::string row = "keys_t row " + std::to_string(rows);
    std::int64_t number = 0, segment = 0, attributes = 0, type = 0, offset = 0, length = 0,
                 null_value = 0;
    if (int st = integer_column(s.get(), 0, 0, max_keys - 1, row, &number, err)) return st;
    if (int st = integer_column(s.get(), 1, 0, max_segments - 1, row, &segment, err)) return st;
    if (int st = integer_column(s.get(), 2, 0, 0xFFFF, row, &attributes, err)) return st;
    if (int st = integer_column(s.get(), 3, 0, 0xFF, row, &type, err)) return st;
    if (int st = integer_column(s.get(), 4, 0, 0xFFFF, row, &offset, err)) return st;
    if (int st = integer_column(s.get(), 5, 1, max_key_length, row, &length, err)) return st;
    if (int st = integer_column(s.get(), 6, 0, 0xFF, row, &null_value, err)) return st;
    // Keys from 0 and segments from 0 without gaps, in order.
    const auto k = static_cast<std::size_t>(number);
    if (k == d.keys.size()) {
      if (segment != 0) {
        return schema_fail(err, row + ": key " + std::to_string(k) + " begins with segment " +
                                    std::to_string(segment));
      }
      d.keys.emplace_back();
      key_acs.push_back(-1);
    } else if (k + 1 != d.keys.size() ||
               static_cast<std::size_t>(segment) != d.keys.back().segments.size()) {
      return schema_fail(err, row + ": key " + std::to_string(k) + " segment " +
                                  std::to_string(segment) + " does not follow key " +
                                  std::to_string(d.keys.size() - 1) + " segment " +
                                  std::to_string(d.keys.back().segments.size() - 1));
    }
    segment_definition seg;
    seg.flags = static_cast<std::uint16_t>(attributes & ~flag_segmented);
    seg.type =
        (seg.flags & flag_extended) ? static_cast<std::uint8_t>(type) : old_style_type(seg.flags);
    seg.position = static_cast<std::uint16_t>(offset + 1);
    seg.length = static_cast<std::uint16_t>(length);
    seg.null_value = static_cast<std::uint8_t>(null_value);
    const std::string where = "key " + std::to_string(k) + " segment " + std::to_string(segment);
    if (int st =
            check_segment(seg, static_cast<std::uint32_t>(offset), d.record_length, where, err)) {
      return st;
    }
    if (v3) {
      bool present = false;
      acs_table table;
      if (int st = acs_columns(s.get(), 7, 8, row, &present, &table, err)) return st;
      if (present) {
        seg.acs = acs_index(d, table);
        if (key_acs.back() < 0) key_acs.back() = seg.acs;
      }
    }
    key_definition& key = d.keys.back();
    if (!key.segments.empty()) key.segments.back().flags |= flag_segmented;
    key.segments.push_back(seg);
    if (key.length() > max_key_length) {
      return schema_fail(err, "key " + std::to_string(k) + " is longer than " +
                                  std::to_string(max_key_length) + " bytes");
    }
  }
  if (rc != SQLITE_DONE) return sqlite_fail(db, rc, "keys_t", err);
  // A segment compared through a collating sequence names one: its own, its key's, or (version 2)
  // the file's.
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    for (std::size_t g = 0; g < d.keys[k].segments.size(); ++g) {
      segment_definition& seg = d.keys[k].segments[g];
      if (!(seg.flags & flag_alternate) || seg.acs >= 0) continue;
      seg.acs = v3 ? key_acs[k] : (d.acs.empty() ? -1 : 0);
      if (seg.acs < 0) {
        return fail(err, status_invalid_acs,
                    "key " + std::to_string(k) + " segment " + std::to_string(g) +
                        " uses an alternate collating sequence the database lacks");
      }
    }
  }
  return status_ok;
}

int sqlite_source::check_id(std::int64_t id, error* err) {
  if (id < 0 || id > highest_position) {
    return fail(err, status_io_error,
                record_text(id) + ": the id lies outside the positions 0 to 4294967295");
  }
  return status_ok;
}

int sqlite_source::check_record(const file_definition& d, std::int64_t id, int type,
                                std::size_t length, error* err) {
  if (int st = check_id(id, err)) return st;
  if (type != SQLITE_BLOB) {
    return fail(err, status_io_error,
                record_text(id) + ": data is " + type_name(type) + ", not a BLOB");
  }
  const bool fits = d.variable ? length >= d.record_length : length == d.record_length;
  if (!fits) {
    return fail(err, status_io_error,
                record_text(id) + " is " + std::to_string(length) + " bytes long, not " +
                    (d.variable ? "at least " : "") + "the record length " +
                    std::to_string(d.record_length));
  }
  return status_ok;
}

int sqlite_source::walk(
    std::size_t reader, std::int64_t first, std::int64_t end,
    const std::function<bool(std::uint32_t, const std::uint8_t*, std::size_t)>& visit, error* err) {
  sqlite3* db = snapshot_->reader(reader);
  statement s;
  if (int st = prepare(db,
                       end == INT64_MAX
                           ? "SELECT id, data FROM data_t WHERE id >= ?1 ORDER BY id"
                           : "SELECT id, data FROM data_t WHERE id >= ?1 AND id < ?2 ORDER BY id",
                       &s, err)) {
    return st;
  }
  sqlite3_bind_int64(s.get(), 1, first);
  if (end != INT64_MAX) sqlite3_bind_int64(s.get(), 2, end);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(s.get(), 0);
    const void* data = sqlite3_column_blob(s.get(), 1);
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1));
    if (int st = check_record(id, sqlite3_column_type(s.get(), 1), length, err)) return st;
    if (data == nullptr) return sqlite_fail(db, sqlite3_errcode(db), record_text(id), err);
    if (!visit(static_cast<std::uint32_t>(id), static_cast<const std::uint8_t*>(data), length)) {
      return status_ok;
    }
  }
  if (rc != SQLITE_DONE) return sqlite_fail(db, rc, "data_t", err);
  return status_ok;
}

int sqlite_source::for_each_record(
    const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit, error* err) {
  return walk(
      0, INT64_MIN, INT64_MAX,
      [&](std::uint32_t, const std::uint8_t* data, std::size_t length) {
        return visit(data, length);
      },
      err);
}

std::size_t sqlite_source::walk_parts(std::size_t processors) const {
  if (definition_.record_count < parallel_records) return 1;
  return std::max<std::size_t>(1, std::min(processors, snapshot_->readers()));
}

int sqlite_source::for_each_slot_in_parts(
    std::size_t parts,
    const std::function<void(std::size_t part, std::uint32_t position, const std::uint8_t* slot)>&
        visit,
    error* err) {
  parts = std::clamp<std::size_t>(parts, 1, snapshot_->readers());
  // Ids outside the positions are refused by the walk; the parts split the positions only.
  if (highest_id_ < lowest_id_ || lowest_id_ < 0 || highest_id_ > highest_position ||
      static_cast<std::uint64_t>(highest_id_ - lowest_id_) < parts) {
    parts = 1;
  }
  struct part {
    std::int64_t first = INT64_MIN;
    std::int64_t end = INT64_MAX;
    int status = status_ok;
    error err;
  };
  std::vector<part> state(parts);
  const std::int64_t span = highest_id_ - lowest_id_ + 1;
  for (std::size_t i = 1; i < parts; ++i) {
    state[i].first =
        lowest_id_ + span * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(parts);
    state[i - 1].end = state[i].first;
  }
  in_parallel(parts, [&](std::size_t i) {
    part& p = state[i];
    p.status = walk(
        i, p.first, p.end,
        [&](std::uint32_t position, const std::uint8_t* data, std::size_t) {
          visit(i, position, data);
          return true;
        },
        &p.err);
  });
  for (part& p : state) {
    if (p.status != status_ok) {
      if (err != nullptr) *err = p.err;
      return p.status;
    }
  }
  return status_ok;
}

int sqlite_source::for_each_id(const std::string& sql, const std::int64_t* value,
                               const std::function<bool(std::uint32_t position)>& visit,
                               const std::string& what, error* err) {
  sqlite3* db = snapshot_->reader(0);
  statement s;
  if (int st = prepare(db, sql, &s, err)) return st;
  if (value != nullptr) sqlite3_bind_int64(s.get(), 1, *value);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(s.get(), 0);
    if (int st = check_id(id, err)) return st;
    if (!visit(static_cast<std::uint32_t>(id))) return status_ok;
  }
  if (rc != SQLITE_DONE) return sqlite_fail(db, rc, what, err);
  return status_ok;
}

int sqlite_source::position_query(const char* sql, std::int64_t value,
                                  std::vector<std::int64_t>* ids, error* err) {
  ids->clear();
  return for_each_id(
      sql, &value,
      [&](std::uint32_t id) {
        ids->push_back(id);
        return true;
      },
      "data_t", err);
}

int sqlite_source::first_address(std::uint32_t* position, error* err) {
  std::vector<std::int64_t> ids;
  if (int st = position_query("SELECT id FROM data_t WHERE id >= ?1 ORDER BY id LIMIT 1", INT64_MIN,
                              &ids, err)) {
    return st;
  }
  if (ids.empty()) return fail(err, status_end_of_file, "no record");
  *position = static_cast<std::uint32_t>(ids[0]);
  return status_ok;
}

int sqlite_source::last_address(std::uint32_t* position, error* err) {
  std::vector<std::int64_t> ids;
  if (int st = position_query("SELECT id FROM data_t WHERE id <= ?1 ORDER BY id DESC LIMIT 1",
                              INT64_MAX, &ids, err)) {
    return st;
  }
  if (ids.empty()) return fail(err, status_end_of_file, "no record");
  *position = static_cast<std::uint32_t>(ids[0]);
  return status_ok;
}

int sqlite_source::next_address(std::uint32_t position, std::uint32_t* next, error* err) {
  std::vector<std::int64_t> ids;
  if (int st = position_query("SELECT id FROM data_t WHERE id >= ?1 ORDER BY id LIMIT 2", position,
                              &ids, err)) {
    return st;
  }
  if (ids.empty() || ids[0] != position) {
    return fail(err, status_invalid_address, hex_text(position) + " names no record");
  }
  if (ids.size() < 2) return fail(err, status_end_of_file, "after the last record");
  *next = static_cast<std::uint32_t>(ids[1]);
  return status_ok;
}

int sqlite_source::previous_address(std::uint32_t position, std::uint32_t* previous, error* err) {
  std::vector<std::int64_t> ids;
  if (int st = position_query("SELECT id FROM data_t WHERE id <= ?1 ORDER BY id DESC LIMIT 2",
                              position, &ids, err)) {
    return st;
  }
  if (ids.empty() || ids[0] != position) {
    return fail(err, status_invalid_address, hex_text(position) + " names no record");
  }
  if (ids.size() < 2) return fail(err, status_end_of_file, "before the first record");
  *previous = static_cast<std::uint32_t>(ids[1]);
  return status_ok;
}

int sqlite_source::read_record(std::uint32_t position, std::vector<std::uint8_t>* out, error* err) {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  have_last_ = false;
  if (int st = record_at(position, out, &data, &length, err)) return st;
  have_last_ = false;  // the caller owns out
  return status_ok;
}

// --- Reading ahead of a walk along a key path ---------------------------------------------------
//
// A walk along a key whose records lie in no particular order of their ids reads one row of the
// snapshot at random per record: a search of the table's tree and a read of its page, a couple of
// microseconds, about as long as the caller spends on a record. The walk knows the positions to
// come (the key index gives the record of every rank), so threads of their own, each with a
// reader connection of its own, read them into a ring of slots while the caller works on the
// records before them.
//
// Invariants (producers: the threads; one consumer: the caller's thread), as for the Btrieve
// file's read-ahead (read_ahead.h):
// - released_ is the rank the caller is at: the slots of ranks before it are free. A thread fills
//   the slot of rank r only once r < released_ + slots and the slot's previous rank has been
//   published, and publishes it by storing r + 1 in the slot's tag (release); a read that fails
//   publishes r + 1 with failed_read and stops every thread: the caller reads that rank, and the
//   ranks after it, itself, and so reports what is wrong.
// - The caller takes the slot of rank r only while its tag says r + 1 (acquire) and released_ is
//   r: no thread writes it then, and it stays valid until the caller asks for a later rank.
// - The caller never waits long: a rank no thread has taken yet, or one a thread has been reading
//   for about the time of a read, it reads itself; a thread that then comes to that rank publishes
//   its slot unread (no one asks for a rank the caller has passed).
class record_ring {
 public:
  record_ring(std::shared_ptr<const std::vector<std::uint32_t>> positions, std::size_t from,
              std::vector<sqlite3*> readers, const file_definition& d)
      : positions_(std::move(positions)),
        definition_(d),
        from_(from),
        slots_(ring_slots),
        tags_(std::make_unique<std::atomic<std::uint64_t>[]>(slots_)),
        buffers_(slots_),
        next_rank_(from),
        released_(from),
        expected_(from) {
    for (std::size_t i = 0; i < slots_; ++i) tags_[i].store(0, std::memory_order_relaxed);
    threads_.reserve(readers.size());
    for (sqlite3* db : readers) {
      running_.fetch_add(1, std::memory_order_relaxed);
      try {
        threads_.emplace_back([this, db] { run(db); });
      } catch (const std::system_error&) {
        running_.fetch_sub(1, std::memory_order_release);
        break;
      } catch (const std::bad_alloc&) {
        running_.fetch_sub(1, std::memory_order_release);
        break;
      }
    }
  }
  ~record_ring() {
    stop_.store(true, std::memory_order_release);
    for (std::thread& t : threads_) t.join();
  }
  record_ring(const record_ring&) = delete;
  record_ring& operator=(const record_ring&) = delete;

  // The record at position when it is the walk's next one (or its current one again) and a thread
  // has read it; nullptr otherwise, and the caller reads it itself.
  const std::vector<std::uint8_t>* take(std::uint32_t position) {
    const std::vector<std::uint32_t>& positions = *positions_;
    if (current_ != nullptr && positions[expected_ - 1] == position) return current_;
    current_ = nullptr;
    const std::size_t rank = expected_;
    if (rank >= positions.size() || positions[rank] != position) return nullptr;
    expected_ = rank + 1;
    released_.store(rank, std::memory_order_release);
    const std::size_t slot = rank % slots_;
    std::chrono::steady_clock::time_point give_up{};
    for (int round = 0;; ++round) {
      // Read before the tag: a thread publishes before it counts itself out.
      const bool ended = running_.load(std::memory_order_acquire) == 0;
      const std::uint64_t tag = tags_[slot].load(std::memory_order_acquire);
      if (tag == rank + 1) {
        current_ = &buffers_[slot];
        return current_;
      }
      if (tag == ((rank + 1) | failed_read) || ended) return nullptr;
      // Not taken by a thread yet: the caller is ahead of the threads and reads it itself. Taken:
      // the thread that reads it is done sooner than a read of the caller's own, unless it is
      // held up.
      if (next_rank_.load(std::memory_order_relaxed) <= rank) return nullptr;
      if (round % 64 == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (round == 0) give_up = now + in_flight_wait;
        if (now >= give_up) return nullptr;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }

 private:
  static constexpr std::size_t ring_slots = 256;
  static constexpr std::uint64_t failed_read = std::uint64_t{1} << 63;
  // How long the caller waits for a record a thread is reading before it reads it itself: about
  // what a read of its own takes.
  static constexpr auto in_flight_wait = std::chrono::microseconds(20);

  void run(sqlite3* db) {
    const std::vector<std::uint32_t>& positions = *positions_;
    sqlite3_blob* blob = nullptr;
    error err;
    while (!stop_.load(std::memory_order_acquire)) {
      const std::uint64_t rank = next_rank_.fetch_add(1, std::memory_order_relaxed);
      if (rank >= positions.size()) break;
      const std::size_t slot = rank % slots_;
      const std::uint64_t previous = rank >= from_ + slots_ ? rank - slots_ + 1 : 0;
      auto pause = std::chrono::microseconds(50);
      while (rank >= released_.load(std::memory_order_acquire) + slots_ ||
             (tags_[slot].load(std::memory_order_acquire) & ~failed_read) != previous) {
        if (stop_.load(std::memory_order_acquire)) break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(400));
      }
      if (stop_.load(std::memory_order_acquire)) break;
      // A rank the caller has passed (it read the record itself) is not worth reading: the threads
      // catch up with the caller instead of trailing it. Its slot is published, never taken.
      if (rank < released_.load(std::memory_order_acquire)) {
        tags_[slot].store(rank + 1, std::memory_order_release);
        continue;
      }
      int status = status_ok;
      try {
        status = sqlite_source::read_blob(db, &blob, positions[rank], definition_, &buffers_[slot],
                                          &err);
      } catch (const std::bad_alloc&) {
        status = status_io_error;  // the caller reads it itself, and meets the shortage there
      }
      if (status != status_ok) {
        tags_[slot].store((rank + 1) | failed_read, std::memory_order_release);
        stop_.store(true, std::memory_order_release);
        break;
      }
      tags_[slot].store(rank + 1, std::memory_order_release);
    }
    if (blob != nullptr) sqlite3_blob_close(blob);
    running_.fetch_sub(1, std::memory_order_release);
  }

  std::shared_ptr<const std::vector<std::uint32_t>> positions_;
  const file_definition& definition_;
  std::size_t from_;
  std::size_t slots_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> tags_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  alignas(64) std::atomic<std::uint64_t> next_rank_;
  alignas(64) std::atomic<std::uint64_t> released_;
  alignas(64) std::atomic<std::size_t> running_{0};
  std::atomic<bool> stop_{false};
  // The caller's: the next rank it asks for, and the record it took last.
  std::size_t expected_;
  const std::vector<std::uint8_t>* current_ = nullptr;
  std::vector<std::thread> threads_;
};

int sqlite_source::read_blob(sqlite3* db, sqlite3_blob** blob, std::uint32_t position,
                             const file_definition& d, std::vector<std::uint8_t>* out, error* err) {
  const auto id = static_cast<sqlite3_int64>(position);
  int rc = *blob == nullptr ? sqlite3_blob_open(db, "main", "data_t", "data", id, 0, blob)
                            : sqlite3_blob_reopen(*blob, id);
  if (rc != SQLITE_OK) {
    // The handle is of no more use after a failure; what failed is asked of the table.
    if (*blob != nullptr) sqlite3_blob_close(*blob);
    *blob = nullptr;
    if ((rc & 0xFF) == SQLITE_NOMEM) throw std::bad_alloc();
    statement s;
    if (int st = prepare(db, "SELECT typeof(data) FROM data_t WHERE id = ?1", &s, err)) return st;
    sqlite3_bind_int64(s.get(), 1, id);
    const int found = sqlite3_step(s.get());
    if (found == SQLITE_DONE) {
      return fail(err, status_invalid_address, hex_text(position) + " names no record");
    }
    if (found != SQLITE_ROW) return sqlite_fail(db, found, record_text(id), err);
    if (sqlite3_column_type(s.get(), 0) == SQLITE_TEXT) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      if (type != "blob") {
        return fail(err, status_io_error,
                    record_text(id) + ": data is " +
                        (type == "integer" ? "an INTEGER"
                         : type == "real"  ? "a REAL"
                         : type == "text"  ? "TEXT"
                                           : "NULL") +
                        ", not a BLOB");
      }
    }
    return sqlite_fail(db, rc, record_text(id), err);
  }
  const auto bytes = static_cast<std::size_t>(sqlite3_blob_bytes(*blob));
  if (int st = check_record(d, id, SQLITE_BLOB, bytes, err)) return st;
  out->resize(bytes);
  rc = sqlite3_blob_read(*blob, out->data(), static_cast<int>(bytes), 0);
  if (rc != SQLITE_OK) return sqlite_fail(db, rc, record_text(id), err);
  return status_ok;
}

int sqlite_source::record_at(std::uint32_t position, std::vector<std::uint8_t>* scratch,
                             const std::uint8_t** data, std::size_t* length, error* err) {
  // A record the threads of a walk along a key path have read.
  if (ring_) {
    if (const std::vector<std::uint8_t>* ahead = ring_->take(position)) {
      have_last_ = false;
      *data = ahead->data();
      *length = ahead->size();
      return status_ok;
    }
  }
  // A walk along a key reads the record of each step twice (the step, then a read by its
  // position): the second read is the first one's bytes.
  if (have_last_ && position == last_position_ && scratch == last_scratch_) {
    *data = scratch->data();
    *length = scratch->size();
    return status_ok;
  }
  have_last_ = false;
  if (int st = read_blob(snapshot_->reader(0), &blob_, position, definition_, scratch, err)) {
    return st;
  }
  have_last_ = true;
  last_position_ = position;
  last_scratch_ = scratch;
  *data = scratch->data();
  *length = scratch->size();
  return status_ok;
}

void sqlite_source::read_along(std::shared_ptr<const std::vector<std::uint32_t>> positions,
                               std::size_t from, std::size_t threads) {
  ring_.reset();
  if (!positions || from >= positions->size() || threads == 0) return;
  std::vector<sqlite3*> readers;
  for (std::size_t i = 1; i < snapshot_->readers() && readers.size() < threads; ++i) {
    readers.push_back(snapshot_->reader(i));
  }
  if (readers.empty()) return;
  try {
    ring_ =
        std::make_unique<record_ring>(std::move(positions), from, std::move(readers), definition_);
  } catch (const std::bad_alloc&) {
    ring_.reset();  // no memory for the ring: the walk reads every record itself
  }
}

sqlite_source::~sqlite_source() {
  ring_.reset();
  if (blob_ != nullptr) sqlite3_blob_close(blob_);
}

int sqlite_source::for_each_in_column_order(
    int key, const std::function<bool(std::uint32_t position)>& visit, error* err) {
  if (key < 0 || static_cast<std::size_t>(key) >= definition_.keys.size()) {
    return fail(err, status_invalid_key_number, "key " + std::to_string(key));
  }
  const std::string column = "key_" + std::to_string(key);
  return for_each_id("SELECT id FROM data_t ORDER BY " + column + ", id", nullptr, visit, column,
                     err);
}

}  // namespace btrieve
