// The catalogue walk as the program makes it, straight on the engine: key-only Get First on a key
// path, then per record Get Position, Get Direct and Get Next (into a buffer of its own); and the
// benchmark loop the walk benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "btrieve/record_manager.h"

// Opens the file at path in block; false when it does not open (the engine's last_error() says
// why).
inline bool open_file(btrieve::engine& e, std::uint8_t* block, const std::string& path) {
  std::uint8_t key[255] = {};
  std::uint16_t length = 0;
  std::memcpy(key, path.c_str(), path.size() + 1);
  return e.call(btrieve::op_open, block, nullptr, &length, key, 255, 0) == btrieve::status_ok;
}

// Key-only Get First on a key path: orders the path and reads no record.
inline int first_key_only(btrieve::engine& e, std::uint8_t* block, int key_number) {
  std::uint8_t key[255] = {};
  std::uint16_t length = 0;
  return e.call(btrieve::op_get_first_key_only, block, nullptr, &length, key, 255, key_number);
}

inline void close_file(btrieve::engine& e, std::uint8_t* block) {
  std::uint16_t length = 0;
  e.call(btrieve::op_close, block, nullptr, &length, nullptr, 255, 0);
}

// Walks the key path of the file at path; returns the records walked, or -1 when the file does
// not open (the engine's last_error() says why). The last record read stays in record.
inline long walk_key(btrieve::engine& e, const std::string& path, int key_number,
                     std::uint8_t* record, std::uint8_t* stepped, std::uint16_t record_length) {
  std::uint8_t block[btrieve::position_block_size] = {};
  if (!open_file(e, block, path)) return -1;
  std::uint8_t key[255] = {};
  std::uint16_t length = 0;
  long walked = 0;
  int s = first_key_only(e, block, key_number);
  while (s == btrieve::status_ok) {
    std::uint8_t position[4];
    length = 4;
    e.call(btrieve::op_get_position, block, position, &length, nullptr, 255, 0);
    std::memcpy(record, position, 4);
    length = record_length;
    if (e.call(btrieve::op_get_direct, block, record, &length, key, 255, key_number) !=
        btrieve::status_ok)
      break;
    ++walked;
    length = record_length;
    s = e.call(btrieve::op_get_next, block, stepped, &length, key, 255, key_number);
  }
  close_file(e, block);
  return walked;
}

// The benchmark loop: each iteration opens the file, orders key 1 and walks every record through
// a new engine reading the way given. Returns the records of the last walk (0 after an error,
// which the state carries).
inline std::size_t walk_iterations(benchmark::State& state, const std::string& path,
                                   btrieve::page_access access, std::uint16_t record_length) {
  std::size_t walked = 0;
  std::vector<std::uint8_t> record(record_length);
  std::vector<std::uint8_t> stepped(record_length);
  for (auto _ : state) {
    btrieve::engine e(access);
    long n = walk_key(e, path, 1, record.data(), stepped.data(), record_length);
    if (n < 0) {
      state.SkipWithError(e.last_error().reason.c_str());
      return 0;
    }
    walked = static_cast<std::size_t>(n);
    benchmark::DoNotOptimize(record.data());
  }
  return walked;
}
