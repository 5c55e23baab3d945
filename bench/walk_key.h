// The catalogue walk as the program makes it, straight on the engine: key-only Get First on a key
// path, then per record Get Position, Get Direct and Get Next (into a buffer of its own).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "btrieve/record_manager.h"

// Walks the key path of the file at path; returns the records walked, or -1 when the file does
// not open (the engine's last_error() says why). The last record read stays in record.
inline long walk_key(btrieve::engine& e, const std::string& path, int key_number,
                     std::uint8_t* record, std::uint8_t* stepped, std::uint16_t record_length) {
  std::uint8_t block[btrieve::position_block_size] = {};
  std::uint8_t key[255] = {};
  std::uint16_t length = record_length;
  std::memcpy(key, path.c_str(), path.size() + 1);
  if (e.call(0, block, nullptr, &length, key, 255, 0) != 0) return -1;
  long walked = 0;
  int s = e.call(62, block, nullptr, &length, key, 255, key_number);
  while (s == 0) {
    std::uint8_t position[4];
    length = 4;
    e.call(22, block, position, &length, nullptr, 255, 0);
    std::memcpy(record, position, 4);
    length = record_length;
    if (e.call(23, block, record, &length, key, 255, key_number) != 0) break;
    ++walked;
    length = record_length;
    s = e.call(6, block, stepped, &length, key, 255, key_number);
  }
  e.call(1, block, nullptr, &length, nullptr, 255, 0);
  return walked;
}
