// Test support: one open file of an engine, called through the record-manager entry as a
// caller of the classic interface would.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"

namespace btrieve::testing {

struct engine_client {
  explicit engine_client(record_manager& e) : engine(e) {}

  int open(const std::string& path, int mode = 0) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, path.c_str(), std::min(path.size() + 1, sizeof key));
    return call(op_open, mode);
  }
  // One call with a full-size data buffer; the record lands in `record`.
  int call(int operation, int key_number, std::uint16_t room = 65535) {
    data.assign(65535, 0);
    length = room;
    const int s = engine.call(operation, block, data.data(), &length, key, 255, key_number);
    record.assign(data.begin(), data.begin() + length);
    return s;
  }
  void set_key(const void* value, std::size_t n) {
    std::memset(key, 0, sizeof key);
    std::memcpy(key, value, n);
  }
  std::uint32_t position() {
    if (call(op_get_position, 0) != 0) return 0;
    return get_u32(record.data());
  }
  int direct(std::uint32_t address, int key_number) {
    data.assign(65535, 0);
    put_u32(data.data(), address);
    length = 65535;
    const int s = engine.call(op_get_direct, block, data.data(), &length, key, 255, key_number);
    record.assign(data.begin(), data.begin() + length);
    return s;
  }

  record_manager& engine;
  std::uint8_t block[position_block_size] = {};
  std::uint8_t key[255] = {};
  std::vector<std::uint8_t> data;
  std::uint16_t length = 0;
  std::vector<std::uint8_t> record;
};

}  // namespace btrieve::testing
