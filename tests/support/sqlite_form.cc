/*
 * Builds an SQLite database from a Btrieve file's definition and records: metadata_t and keys_t
 * describe the file, and data_t holds a row for each record, with the whole record as a blob and
 * one column for each key. Both entry points drive a form_writer in a fixed order: begin once, add
 * for each record, finish once. These return an empty string on success or the text of the
 * failure, and the first failure ends the work. kind_of decides both how a key column is declared
 * and how its values are bound, which keeps the two in step.
 */
#include "tests/support/sqlite_form.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "btrieve/file.h"
#include "btrieve/key_order.h"

namespace test_support {
namespace {

using btrieve::key_definition;
using btrieve::segment_definition;

enum class column_kind { blob, integer, text, real };

std::uint8_t type_of(const segment_definition& s) {
  // The type byte counts only with flag_extended; otherwise flag_binary alone chooses between
  // unsigned binary and string.
  if (s.flags & btrieve::flag_extended) return s.type;
  return (s.flags & btrieve::flag_binary) ? btrieve::type_unsigned_binary : btrieve::type_string;
}

// Chooses the SQLite storage for a key. A key of several segments has no single type, so it is
// kept as a blob. SQLite integers have 64 bits, so an unsigned binary key of 4 bytes becomes an
// integer, while one of 10 bytes stays a blob.
column_kind kind_of(const key_definition& key) {
  if (key.segments.size() != 1) return column_kind::blob;
  const segment_definition& s = key.segments.front();
  if (!(s.flags & btrieve::flag_extended)) {
    if (s.flags & btrieve::flag_binary) {
      return s.length <= 8 ? column_kind::integer : column_kind::blob;
    }
    return column_kind::text;
  }
  switch (s.type) {
    case btrieve::type_autoincrement:
      return column_kind::integer;
    case btrieve::type_integer:
    case btrieve::type_unsigned_binary:
      return s.length <= 8 ? column_kind::integer : column_kind::blob;
    case btrieve::type_lstring:
    case btrieve::type_zstring:
      return column_kind::text;
    case btrieve::type_float:
      return column_kind::real;
    default:
      return column_kind::blob;
  }
}

bool allows_nulls(const key_definition& key) {
  // The flags of the first segment speak for the whole key.
  return !key.segments.empty() &&
         (key.segments.front().flags & (btrieve::flag_null_all | btrieve::flag_null_any));
}

bool is_autoincrement(const key_definition& key) {
  return key.segments.size() == 1 && (key.segments.front().flags & btrieve::flag_extended) &&
         key.segments.front().type == btrieve::type_autoincrement;
}

// Finalizes a statement when its owner goes, so the early returns on failure leave none open.
struct statement_closer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using statement = std::unique_ptr<sqlite3_stmt, statement_closer>;

struct database_closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Writes one database: the schema, then the records one at a time, then the indexes.
class form_writer {
 public:
  std::string begin(const std::string& path, const btrieve::file_definition& d,
                    std::uint16_t physical_length, const sqlite_form_options& options);
  std::string add(const std::uint8_t* record, std::size_t length);
  std::string finish();

 private:
  std::string exec(const std::string& sql);
  // sqlite3_errmsg describes the latest call on the connection, so this must run before any other
  // SQLite call is made.
  std::string failure(const std::string& what) const {
    return what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "no database");
  }
  void bind_key(int column, const key_definition& key, const std::uint8_t* record);

  // Declared before insert_ and so destroyed after it: sqlite3_close refuses to close a connection
  // that still has an open statement.
  std::unique_ptr<sqlite3, database_closer> db_;
  statement insert_;
  btrieve::file_definition definition_;
  sqlite_form_options options_;
  // Holds the bytes of the key being bound; bind_key overwrites it for each key.
  std::vector<std::uint8_t> value_;
  std::int64_t next_id_ = 1;
};

// Runs one or more statements separated by semicolons and stops at the first that fails. The
// message belongs to SQLite's allocator, so it is copied into the result before sqlite3_free.
std::string form_writer::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = sql + ": " + (message ? message : "failed");
    sqlite3_free(message);
    return text;
  }
  return "";
}

// Replaces any database at path, creates the tables, fills the two that describe the file and
// prepares the insert that add uses. It leaves a transaction open, which finish commits.
std::string form_writer::begin(const std::string& path, const btrieve::file_definition& d,
                               std::uint16_t physical_length, const sqlite_form_options& options) {
  definition_ = d;
  options_ = options;
  const bool v2 = options.version == 2;
  // Version 2 keeps the collating sequence in the single row of metadata_t, which has room for
  // one; otherwise each segment's row in keys_t carries its own.
  if (v2 && d.acs.size() > 1) return "schema version 2 holds one collating sequence, not several";
  ::unlink(path.c_str());
  // SQLite would take side files left by an earlier database of this name as part of the new one,
  // and could replay an old journal into it.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Stored before the check, because a failed open usually still yields a handle, which supplies
  // the error text and has to be closed.
  db_.reset(raw);
  if (opened != SQLITE_OK) return failure("cannot create " + path);
  // The page size takes effect only while the database is empty, so it comes before the first
  // table. Working without a journal or syncs makes the bulk load faster; finish sets the journal
  // mode asked for.
  std::string ddl = "PRAGMA page_size=" + std::to_string(options.page_size) +
                    "; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                    "CREATE TABLE metadata_t(record_length INTEGER NOT NULL, "
                    "physical_record_length INTEGER NOT NULL, page_length INTEGER NOT NULL, "
                    "variable_length_records INTEGER NOT NULL, version INTEGER NOT NULL";
  ddl += v2 ? ", acs_name STRING, acs BLOB);" : ");";
  ddl +=
      "CREATE TABLE keys_t(id INTEGER PRIMARY KEY, number INTEGER NOT NULL, "
      "segment INTEGER NOT NULL, attributes INTEGER NOT NULL, data_type INTEGER NOT NULL, "
      "offset INTEGER NOT NULL, length INTEGER NOT NULL, null_value INTEGER NOT NULL";
  ddl +=
      v2 ? ", UNIQUE(number, segment));" : ", acs_name STRING, acs BLOB, UNIQUE(number, segment));";
  ddl += "CREATE TABLE data_t(id INTEGER PRIMARY KEY, data BLOB NOT NULL";
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    ddl += ", key_" + std::to_string(k) + " " + sqlite_key_column(d.keys[k]);
  }
  ddl += ");";
  if (auto e = exec(ddl); !e.empty()) return e;

  // One transaction spans the descriptions, the records and the indexes. Otherwise each insert
  // would be a transaction of its own, which is far slower.
  if (auto e = exec("BEGIN"); !e.empty()) return e;
  {
    sqlite3_stmt* raw_statement = nullptr;
    const std::string sql = v2 ? "INSERT INTO metadata_t VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                               : "INSERT INTO metadata_t VALUES(?1, ?2, ?3, ?4, ?5)";
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw_statement, nullptr) != SQLITE_OK) {
      return failure(sql);
    }
    statement s(raw_statement);
    sqlite3_bind_int(s.get(), 1, d.record_length);
    sqlite3_bind_int(s.get(), 2, physical_length);
    sqlite3_bind_int(s.get(), 3, d.page_size);
    sqlite3_bind_int(s.get(), 4, d.variable ? 1 : 0);
    sqlite3_bind_int(s.get(), 5, options.version);
    // Parameters left unbound are NULL, so a file without a collating sequence gets NULL in both
    // columns.
    if (v2 && !d.acs.empty()) {
      sqlite3_bind_text(s.get(), 6, d.acs[0].name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(s.get(), 7, d.acs[0].weights.data(), 256, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(s.get()) != SQLITE_DONE) return failure("metadata_t");
  }
  {
    sqlite3_stmt* raw_statement = nullptr;
    const std::string sql =
        v2 ? "INSERT INTO keys_t(number, segment, attributes, data_type, offset, length, "
             "null_value) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
           : "INSERT INTO keys_t(number, segment, attributes, data_type, offset, length, "
             "null_value, acs_name, acs) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw_statement, nullptr) != SQLITE_OK) {
      return failure(sql);
    }
    statement s(raw_statement);
    for (std::size_t k = 0; k < d.keys.size(); ++k) {
      for (std::size_t g = 0; g < d.keys[k].segments.size(); ++g) {
        const segment_definition& seg = d.keys[k].segments[g];
        sqlite3_reset(s.get());
        // sqlite3_reset keeps the old bindings. Without this call a segment that has no collating
        // sequence would be stored with that of the segment before it.
        sqlite3_clear_bindings(s.get());
        sqlite3_bind_int(s.get(), 1, static_cast<int>(k));
        sqlite3_bind_int(s.get(), 2, static_cast<int>(g));
        sqlite3_bind_int(s.get(), 3, seg.flags);
        sqlite3_bind_int(s.get(), 4, (seg.flags & btrieve::flag_extended) ? seg.type : 0);
        // Positions count from 1 and offsets from 0: position 5 is stored as offset 4.
        sqlite3_bind_int(s.get(), 5, seg.position - 1);
        sqlite3_bind_int(s.get(), 6, seg.length);
        sqlite3_bind_int(s.get(), 7, seg.null_value);
        if (!v2 && seg.acs >= 0 && static_cast<std::size_t>(seg.acs) < d.acs.size()) {
          const btrieve::acs_table& table = d.acs[static_cast<std::size_t>(seg.acs)];
          sqlite3_bind_text(s.get(), 8, table.name.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_blob(s.get(), 9, table.weights.data(), 256, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(s.get()) != SQLITE_DONE) return failure("keys_t");
      }
    }
  }
  // Parameter 1 is the id, 2 the record and k + 3 the value of key k, the numbering that add
  // follows. Two keys give "INSERT INTO data_t(id, data, key_0, key_1) VALUES(?1, ?2, ?3, ?4)".
  std::string sql = "INSERT INTO data_t(id, data";
  std::string values = "?1, ?2";
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    sql += ", key_" + std::to_string(k);
    values += ", ?" + std::to_string(k + 3);
  }
  sql += ") VALUES(" + values + ")";
  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw_statement, nullptr) != SQLITE_OK) {
    return failure(sql);
  }
  insert_.reset(raw_statement);
  return "";
}

// Extracts one key from the record and binds it in the form kind_of chose. The bindings are
// SQLITE_TRANSIENT, so SQLite takes copies: value_ is filled again for the next key before the row
// is inserted.
void form_writer::bind_key(int column, const key_definition& key, const std::uint8_t* record) {
  sqlite3_stmt* s = insert_.get();
  value_.assign(key.length(), 0);
  btrieve::extract_key(key, record, value_.data());
  // Tested on the raw bytes before any decoding, so a null key is stored as NULL whatever its
  // column kind.
  if (allows_nulls(key) && btrieve::is_null_key(key, value_.data())) {
    sqlite3_bind_null(s, column);
    return;
  }
  const std::size_t n = value_.size();
  switch (kind_of(key)) {
    case column_kind::blob:
      sqlite3_bind_blob(s, column, value_.data(), static_cast<int>(n), SQLITE_TRANSIENT);
      return;
    case column_kind::integer: {
      std::uint64_t v = 0;
      // The lowest byte comes first in the record, so the loop runs from the last byte down: 34 12
      // (hex) gives 0x1234.
      for (std::size_t i = n; i-- > 0;) v = (v << 8) | value_[i];
      const std::uint8_t t = type_of(key.segments.front());
      // Signed types shorter than 8 bytes get their upper bits filled when the top bit of the last
      // byte is set: FE FF (hex) reads as 0xFFFE and becomes -2. A full 8 bytes needs no filling,
      // and a shift by 64 bits would be undefined.
      if ((t == btrieve::type_integer || t == btrieve::type_autoincrement) && n < 8 &&
          (value_[n - 1] & 0x80)) {
        v |= ~std::uint64_t{0} << (8 * n);  // sign-extended
      }
      sqlite3_bind_int64(s, column, static_cast<sqlite3_int64>(v));
      return;
    }
    case column_kind::real: {
      double v = 0;
      if (n == 4) {
        float f = 0;
        std::memcpy(&f, value_.data(), 4);
        v = f;
      } else {
        std::memcpy(&v, value_.data(), 8);
      }
      sqlite3_bind_double(s, column, v);
      return;
    }
    case column_kind::text:
      break;
  }
  // A plain string keeps its full length, padding included; the other two text types carry their
  // own length, worked out below.
  const std::uint8_t t = type_of(key.segments.front());
  std::size_t start = 0;
  std::size_t length = n;
  if (t == btrieve::type_zstring) {
    // Ends at the first zero byte, or at the key's full length when there is none.
    length = strnlen(reinterpret_cast<const char*>(value_.data()), n);
    // An empty zstring becomes NULL even when the key's flags allow no nulls, which is why
    // sqlite_key_column leaves NOT NULL off text columns.
    if (length == 0) {
      sqlite3_bind_null(s, column);
      return;
    }
  } else if (t == btrieve::type_lstring) {
    // The first byte is the length and the text follows it. In a 10-byte key a first byte of 3
    // gives 3 bytes of text, while 200 is held to the 9 that are there.
    start = 1;
    length = std::min<std::size_t>(value_[0], n - 1);
  }
  sqlite3_bind_text(s, column, reinterpret_cast<const char*>(value_.data() + start),
                    static_cast<int>(length), SQLITE_TRANSIENT);
}

std::string form_writer::add(const std::uint8_t* record, std::size_t length) {
  sqlite3_stmt* s = insert_.get();
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  // Ids run from 1 in the order of the calls, so reading data_t by id gives the records back in
  // the order they were added.
  sqlite3_bind_int64(s, 1, next_id_++);
  // SQLITE_STATIC makes no copy, so the record must stay valid until the step below; the next call
  // clears this binding before it steps again.
  sqlite3_bind_blob(s, 2, record, static_cast<int>(length), SQLITE_STATIC);
  for (std::size_t k = 0; k < definition_.keys.size(); ++k) {
    bind_key(static_cast<int>(k) + 3, definition_.keys[k], record);
  }
  // next_id_ has already moved on, so the record that failed is one less.
  if (sqlite3_step(s) != SQLITE_DONE)
    return failure("data_t record " + std::to_string(next_id_ - 1));
  return "";
}

// Creates the indexes once the rows are in, which is cheaper than updating them with each insert,
// then commits, sets the final journal mode and closes the database.
std::string form_writer::finish() {
  // The insert must be finalized first, or the close at the end would be refused.
  insert_.reset();
  const btrieve::file_definition& d = definition_;
  std::string sql;
  std::string unchanged;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    const std::string column = "key_" + std::to_string(k);
    sql += std::string("CREATE ") + (d.keys[k].duplicates() ? "" : "UNIQUE ") + "INDEX " + column +
           "_index ON data_t(" + column + ");";
    // A key whose first segment lacks flag_modifiable joins the trigger's condition. IS NOT also
    // compares NULLs, where <> would yield NULL and let a change from NULL to a value through.
    // With keys 0 and 2 the condition reads "OLD.key_0 IS NOT NEW.key_0 OR OLD.key_2 IS NOT
    // NEW.key_2".
    if (!(d.keys[k].segments.front().flags & btrieve::flag_modifiable)) {
      unchanged +=
          std::string(unchanged.empty() ? "" : " OR ") + "OLD." + column + " IS NOT NEW." + column;
    }
  }
  if (!unchanged.empty()) {
    sql += "CREATE TRIGGER non_modifiable BEFORE UPDATE ON data_t WHEN " + unchanged +
           " BEGIN SELECT RAISE(ABORT, 'a key that is not modifiable was changed'); END;";
  }
  sql += "COMMIT;";
  if (auto e = exec(sql); !e.empty()) return e;
  // After the COMMIT, since SQLite cannot switch to WAL inside a transaction.
  if (auto e = exec("PRAGMA journal_mode=" + options_.journal_mode); !e.empty()) return e;
  // Taken out of the owner so that the result of the close can be checked; the deleter would
  // discard it.
  sqlite3* raw = db_.release();
  if (sqlite3_close(raw) != SQLITE_OK) return "cannot close the database";
  return "";
}

}  // namespace

// Gives the declared type and constraints of a key's column. An integer key without nulls or
// duplicates gives "INTEGER NOT NULL UNIQUE"; a text key that allows duplicates gives just "TEXT".
std::string sqlite_key_column(const key_definition& key) {
  std::string type;
  bool string_key = false;
  switch (kind_of(key)) {
    case column_kind::blob:
      type = "BLOB";
      break;
    case column_kind::integer:
      type = "INTEGER";
      break;
    case column_kind::real:
      type = "REAL";
      break;
    case column_kind::text:
      type = "TEXT";
      string_key = true;
      break;
  }
  // Returned before the null and duplicate flags are looked at, so they do not affect an
  // autoincrement column.
  if (is_autoincrement(key)) return "INTEGER NOT NULL UNIQUE";
  if (!allows_nulls(key) && !string_key) type += " NOT NULL";
  if (!key.duplicates()) type += " UNIQUE";
  return type;
}

std::string write_sqlite_form(const std::string& db, const btrieve::file_definition& definition,
                              const std::vector<std::vector<std::uint8_t>>& records,
                              const sqlite_form_options& options) {
  form_writer w;
  // Records of variable length count 4 bytes more here: a record_length of 100 gives 104.
  // convert_to_sqlite_form takes the figure from the open file instead.
  const auto physical =
      static_cast<std::uint16_t>(definition.record_length + (definition.variable ? 4 : 0));
  if (auto e = w.begin(db, definition, physical, options); !e.empty()) return e;
  for (const auto& r : records) {
    if (auto e = w.add(r.data(), r.size()); !e.empty()) return e;
  }
  return w.finish();
}

std::string convert_to_sqlite_form(const std::string& btrieve_file, const std::string& db,
                                   const sqlite_form_options& options) {
  btrieve::error err;
  auto f = btrieve::file::open(btrieve_file, &err);
  if (!f) return btrieve_file + ": " + err.reason;
  form_writer w;
  if (auto e = w.begin(db, f->definition(), f->physical_record_length(), options); !e.empty()) {
    return e;
  }
  std::string failed;
  const int s = f->for_each_record(
      [&](const std::uint8_t* data, std::size_t length) {
        // A failed insert is kept in failed, and the callback returns false. It is checked before
        // s, so the SQLite error is reported rather than the outcome of the read.
        failed = w.add(data, length);
        return failed.empty();
      },
      &err);
  if (!failed.empty()) return failed;
  if (s != 0) return btrieve_file + ": " + err.reason;
  return w.finish();
}

}  // namespace test_support
