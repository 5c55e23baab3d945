// The SQLite form of a Btrieve file: the database a board's replacement of the Btrieve library
// keeps beside each Btrieve file (GALFILF.DAT -> GALFILF.DB), read as a record source.
//
// The database is recognised by its header ("SQLite format 3" and a NUL at offset 0). It is never
// read in place: the source reads a snapshot taken at open (sqlite_snapshot.h), so the board goes
// on writing and every read sees one state of the database.
//
// Tables read (schema versions 2 and 3, metadata_t.version; any other version is refused):
//
//   metadata_t  one row
//     record_length            the fixed part of a record, 4 to 65535 bytes
//     physical_record_length   reported by btrutil stat
//     page_length              the Btrieve file's page size, 512 to 65535 (reported)
//     variable_length_records  0 or 1
//     version                  2 or 3
//     acs_name, acs            version 2 only: the file's one collating sequence (256 bytes), or
//                              NULL
//   keys_t      one row per key segment, read in (number, segment) order
//     number, segment          keys counted from 0, segments of a key from 0, without gaps
//     attributes               the Btrieve key flags (definition.h); the segmented flag is taken
//                              from the rows themselves: set on every segment but a key's last
//     data_type                the extended type code, meaningful with the extended-type flag
//     offset, length           the segment's place in the record, offset from 0
//     null_value               the null byte
//     acs_name, acs            version 3: the segment's collating sequence (256 bytes), or NULL;
//                              a segment with the alternate-collating flag needs one (status 48)
//   data_t      one row per record
//     id                       the record's position (0 to 4294967295): walks go by id
//     data                     BLOB, the record's bytes: exactly record_length of them, or at
//                              least that many for variable-length records (status 2 otherwise)
//     key_0, key_1, ...        the replacement's own encoding of each key; not read for order,
//                              whose collation is not Btrieve's (btrutil verify compares them)
//
// Every value read is checked for its type and range, with a reason naming the table, the row and
// the field: status 30 for a database that is not of this schema or version, 2 for one that cannot
// be read (damaged, cut short, locked too long) or holds a record of a wrong length. Key order is
// the engine's own (key_order.h), computed from the records' bytes; equal values come in id order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/record_source.h"
#include "btrieve/sqlite_snapshot.h"

struct sqlite3_blob;
struct sqlite3_stmt;

namespace btrieve {

class record_ring;

// Threads: as every record source; for_each_slot_in_parts reads each part through a connection of
// its own.
class sqlite_source final : public record_source {
 public:
  // Takes the snapshot and reads the definition. nullptr on failure with err filled.
  static std::unique_ptr<sqlite_source> open(const std::string& path, error* err,
                                             const source_options& options = {});
  ~sqlite_source() override;
  sqlite_source(const sqlite_source&) = delete;
  sqlite_source& operator=(const sqlite_source&) = delete;

  const file_definition& definition() const override { return definition_; }
  const std::string& path() const override { return path_; }
  int for_each_record(
      const std::function<bool(const std::uint8_t* data, std::size_t length)>& visit,
      error* err) override;
  int for_each_slot_in_parts(std::size_t parts,
                             const std::function<void(std::size_t part, std::uint32_t position,
                                                      const std::uint8_t* slot)>& visit,
                             error* err) override;
  std::size_t walk_parts(std::size_t processors) const override;
  std::uint64_t record_capacity() const override { return definition_.record_count; }
  int data_offset() const override { return 0; }
  int duplicate_pointer_offset(int) const override { return -1; }
  int first_address(std::uint32_t* position, error* err) override;
  int last_address(std::uint32_t* position, error* err) override;
  int next_address(std::uint32_t position, std::uint32_t* next, error* err) override;
  int previous_address(std::uint32_t position, std::uint32_t* previous, error* err) override;
  int read_record(std::uint32_t position, std::vector<std::uint8_t>* out, error* err) override;
  int record_at(std::uint32_t position, std::vector<std::uint8_t>* scratch,
                const std::uint8_t** data, std::size_t* length, error* err) override;
  // Reads ahead with one reader connection a thread (the snapshot's readers after the first).
  void read_along(std::shared_ptr<const std::vector<std::uint32_t>> positions, std::size_t from,
                  std::size_t threads) override;
  // The snapshot never changes.
  int check_unchanged(error*) override { return status_ok; }

  // metadata_t.version: 2 or 3.
  int schema_version() const { return schema_version_; }
  std::uint16_t physical_record_length() const { return physical_record_length_; }
  // How often the snapshot's copy began again because the board wrote meanwhile.
  int snapshot_restarts() const { return snapshot_->restarts(); }
  // The replacement's own order of key k: the ids of data_t ORDER BY key_k, id, to visit; stops
  // early when visit returns false. 0, or a status with err filled (30 when data_t has no such
  // column).
  int for_each_in_column_order(int key, const std::function<bool(std::uint32_t position)>& visit,
                               error* err);

 private:
  friend class record_ring;
  sqlite_source() = default;
  int load_definition(error* err);
  int load_keys(error* err);
  // One walk in id order over ids [first, end) on reader connection `reader`.
  int walk(std::size_t reader, std::int64_t first, std::int64_t end,
           const std::function<bool(std::uint32_t position, const std::uint8_t* data,
                                    std::size_t length)>& visit,
           error* err);
  // The checks every record read passes: its id in range, its data a blob of the right length.
  int check_record(std::int64_t id, int type, std::size_t length, error* err) const {
    return check_record(definition_, id, type, length, err);
  }
  static int check_record(const file_definition& d, std::int64_t id, int type, std::size_t length,
                          error* err);
  // The ids a query of data_t gives in its first column (value bound to ?1 when given), each
  // checked as a position, to visit until it returns false; `what` names the query in reasons.
  int for_each_id(const std::string& sql, const std::int64_t* value,
                  const std::function<bool(std::uint32_t position)>& visit, const std::string& what,
                  error* err);
  int position_query(const char* sql, std::int64_t value, std::vector<std::int64_t>* ids,
                     error* err);
  // A row id that can be a position: 0 to 4294967295 (status 2 otherwise).
  static int check_id(std::int64_t id, error* err);

  // Reads a record by position through a blob handle of a connection (*blob is opened or moved).
  static int read_blob(sqlite3* db, sqlite3_blob** blob, std::uint32_t position,
                       const file_definition& d, std::vector<std::uint8_t>* out, error* err);

  std::string path_;
  std::unique_ptr<sqlite_snapshot> snapshot_;
  // Declared after the snapshot: its threads, which read through the snapshot's connections, end
  // first.
  std::unique_ptr<record_ring> ring_;
  file_definition definition_;
  int schema_version_ = 0;
  std::uint16_t physical_record_length_ = 0;
  std::int64_t lowest_id_ = 0;
  std::int64_t highest_id_ = -1;
  // Record reads by position: an open blob moved from row to row, and the last record read.
  sqlite3_blob* blob_ = nullptr;
  bool have_last_ = false;
  std::uint32_t last_position_ = 0;
  const std::vector<std::uint8_t>* last_scratch_ = nullptr;
};

}  // namespace btrieve
