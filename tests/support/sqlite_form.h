// Test support: writes the SQLite form of a Btrieve file, the database a board's replacement of
// the Btrieve library keeps beside each file, from a file the tests already build.
//
// Schema version 3:
//   metadata_t(record_length, physical_record_length, page_length, variable_length_records,
//              version), one row, all INTEGER NOT NULL
//   keys_t(id INTEGER PRIMARY KEY, number, segment, attributes, data_type, offset, length,
//          null_value, acs_name STRING, acs BLOB, UNIQUE(number, segment)), a row per segment
//   data_t(id INTEGER PRIMARY KEY, data BLOB NOT NULL, key_0, key_1, ...), a row per record, the
//          ids 1, 2, 3 ... in the file's physical order
// Schema version 2: keys_t without acs_name and acs; metadata_t with one acs_name and acs for the
// whole file (a definition with several collating sequences cannot be written so).
//
// Each key_N column holds key N as the replacement encodes it, typed by the key (sqlite_key_column
// says how) with an index key_N_index on it, and a trigger non_modifiable refuses updates of keys
// that are not modifiable. The engine never reads these columns; btrutil verify compares their
// order with its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/definition.h"

namespace test_support {

struct sqlite_form_options {
  int version = 3;                      // 2 or 3; any other number is written as version 3 is
  std::string journal_mode = "delete";  // the journal mode the database is left in
  int page_size = 4096;
};

// How a key's column is declared: "BLOB", "INTEGER NOT NULL UNIQUE", "TEXT" and so on.
std::string sqlite_key_column(const btrieve::key_definition& key);

// Writes the SQLite form of a definition and its records (in id order) to db, replacing it.
// Returns "" or what went wrong.
std::string write_sqlite_form(const std::string& db, const btrieve::file_definition& definition,
                              const std::vector<std::vector<std::uint8_t>>& records,
                              const sqlite_form_options& options = {});

// The same for a Btrieve file read with the project's engine, its records in physical order;
// the file's physical record length goes into metadata_t.
std::string convert_to_sqlite_form(const std::string& btrieve_file, const std::string& db,
                                   const sqlite_form_options& options = {});

}  // namespace test_support
