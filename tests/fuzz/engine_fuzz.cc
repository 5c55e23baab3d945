// Fuzz target: the Btrieve engine on any file. The input is written to a file, opened through the
// engine's call entry as the program opens the catalogue, and walked along every key forward and
// backward, key only, in physical order both ways, and by position: every call must end with a
// status, and no walk may visit more records than the file could hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"

namespace {

enum : int {
  op_open = 0,
  op_close = 1,
  op_get_next = 6,
  op_get_previous = 7,
  op_get_first = 12,
  op_get_last = 13,
  op_stat = 15,
  op_get_position = 22,
  op_get_direct = 23,
  op_step_next = 24,
  op_step_first = 33,
  op_step_last = 34,
  op_step_previous = 35,
  key_only = 50,
};

const std::string& input_path() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    std::string p = std::string(folder && *folder ? folder : "/tmp") + "/qx_engine_fuzz_" +
                    std::to_string(getpid()) + ".dat";
    std::atexit([] { std::remove(input_path().c_str()); });
    return p;
  }();
  return path;
}

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(input_path().c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

struct session {
  btrieve::engine engine;
  std::uint8_t block[btrieve::position_block_size] = {};
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(65535);
  std::uint8_t key[255] = {};

  int call(int op, int key_number, std::uint16_t length) {
    std::uint16_t data_length = length;
    return engine.call(op, block, data.data(), &data_length, key, sizeof key, key_number);
  }
};

// A walk that visits more records than the file has bytes has gone round in a circle.
void walk(session& s, int first_op, int next_op, int key_number, std::size_t bound) {
  std::size_t visited = 0;
  for (int status = s.call(first_op, key_number, 65535); status == 0 || status == 22;
       status = s.call(next_op, key_number, 65535)) {
    if (++visited > bound) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!write_input(data, size)) return 0;
  session s;
  std::strncpy(reinterpret_cast<char*>(s.key), input_path().c_str(), sizeof s.key - 1);
  if (s.call(op_open, -2, 0) != 0) return 0;  // read-only open; refused files end here

  const std::size_t bound = size + 1;
  int keys = 0;
  if (s.call(op_stat, 0, 65535) == 0) keys = btrieve::get_u16(s.data.data() + 4);
  // One key number past the last shows that a key number outside the file is refused.
  for (int k = 0; k <= keys && k < 128; ++k) {
    walk(s, op_get_first, op_get_next, k, bound);
    walk(s, op_get_last, op_get_previous, k, bound);
    walk(s, op_get_first + key_only, op_get_next + key_only, k, bound);
  }
  walk(s, op_step_last, op_step_previous, 0, bound);

  // Physical order forward; at each record its position is read, the record fetched by it onto
  // key 0 and one step taken along that key, and then fetched again without a key path, so that
  // the next step goes on from it in physical order.
  std::size_t visited = 0;
  for (int status = s.call(op_step_first, 0, 65535); status == 0 || status == 22;
       status = s.call(op_step_next, 0, 65535)) {
    if (++visited > bound) __builtin_trap();
    if (s.call(op_get_position, 0, 4) != 0) break;
    std::uint8_t position[4];
    std::memcpy(position, s.data.data(), 4);
    if (keys > 0) {
      std::memcpy(s.data.data(), position, 4);
      if (s.call(op_get_direct, 0, 65535) == 0) s.call(op_get_next, 0, 65535);
    }
    std::memcpy(s.data.data(), position, 4);
    if (s.call(op_get_direct, -1, 65535) != 0) break;
  }
  s.call(op_close, 0, 0);
  return 0;
}
