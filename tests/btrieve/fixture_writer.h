// Test support: writes small data-only Btrieve 5.x and 6.x files (no index pages) following
// the Btrieve layout for simple data-only files, plus variable-record pages and deleted slots, so
// that the engine can be tried on features no real sample file has. Real Btrieve would not
// accept these files; the engine orders keys from the records and needs no index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "btrieve/definition.h"

namespace btrieve::testing {

struct fixture_record {
  std::vector<std::uint8_t> bytes;  // the whole record; beyond record_length: the variable part
  bool deleted = false;             // written as a deleted slot (not counted, not returned)
};

struct fixture {
  file_definition definition;           // version, page size, record length, variable, keys, acs
  std::vector<fixture_record> records;  // in physical order
  // Variable parts are cut into fragments of at most this many data bytes.
  std::size_t fragment_limit = 200;
  // Per key with linked duplicates: the chains as lists of record indices, first to last. Keys
  // not listed get one chain per byte-identical key value, in write order.
  std::vector<std::vector<std::vector<int>>> chains;
};

// Writes the file; returns false when it cannot be written.
bool write_fixture(const std::string& path, const fixture& f);

// The same file kind for fixed-length records generated one at a time, for files too large to
// hold in memory (benchmarks). Keys may not have linked duplicates.
bool write_generated(const std::string& path, const file_definition& definition, std::size_t count,
                     const std::function<void(std::size_t index, std::uint8_t* record)>& make);

// Helpers for building definitions.
segment_definition segment(std::uint16_t position, std::uint16_t length, std::uint8_t type,
                           std::uint16_t flags = 0, int acs = -1, std::uint8_t null_value = 0);
key_definition key(std::vector<segment_definition> segments);

}  // namespace btrieve::testing
