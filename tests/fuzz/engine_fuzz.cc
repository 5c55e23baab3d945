// Fuzz target: the Btrieve engine on any file. The input is written to a file, opened through the
// engine's call entry as the program opens the catalogue, and walked along every key forward and
// backward, key only, in physical order both ways, and by position: every call must end with a
// status, no walk may visit more records than the file could hold, and the engine must answer
// the same whether it maps the file or reads its pages into a cache.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"
#include "tests/fuzz/engine_walk.h"
#include "tests/support/scratch_dir.h"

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

// The input's file, in a scratch folder removed when the process ends.
const std::string& input_path() {
  static const test_support::scratch_dir folder;
  static const std::string path = folder / "input.dat";
  return path;
}

bool write_input(const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(input_path().c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// One open file and everything its calls gave back, summed up in a hash: the two ways of reading
// pages (a mapping of the file, a cache of pages read with pread) must give the same answers.
struct session {
  explicit session(std::optional<btrieve::page_access> access)
      : engine(access ? std::make_unique<btrieve::engine>(*access)
                      : std::make_unique<btrieve::engine>()),
        hashing(access.has_value()) {}

  std::unique_ptr<btrieve::engine> engine;
  bool hashing;  // the answers are summed up only when two ways are compared
  std::uint8_t block[btrieve::position_block_size] = {};
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(65535);
  std::uint8_t key[255] = {};
  std::uint64_t answers = 14695981039346656037ull;

  void mix(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) answers = (answers ^ bytes[i]) * 1099511628211ull;
  }

  int call(int op, int key_number, std::uint16_t length) {
    std::uint16_t data_length = length;
    int status = engine->call(op, block, data.data(), &data_length, key, sizeof key, key_number);
    const std::uint8_t head[3] = {static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(status),
                                  static_cast<std::uint8_t>(data_length)};
    if (!hashing) return status;
    mix(head, sizeof head);
    if ((status == 0 || status == 22) && op != 0 && op != 1) {
      mix(data.data(), std::min<std::size_t>(data_length, length));
      mix(key, sizeof key);
    }
    return status;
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

void walk_everything(session& s, std::size_t size) {
  std::strncpy(reinterpret_cast<char*>(s.key), input_path().c_str(), sizeof s.key - 1);
  if (s.call(op_open, -2, 0) != 0) return;  // read-only open; refused files end here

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
}

}  // namespace

std::uint64_t fuzz_support::walk_engine(const std::uint8_t* data, std::size_t size,
                                        std::optional<btrieve::page_access> access) {
  if (!write_input(data, size)) return 0;
  session s(access);
  walk_everything(s, size);
  return s.answers;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint64_t streamed =
      fuzz_support::walk_engine(data, size, btrieve::page_access::streamed);
  const std::uint64_t cached = fuzz_support::walk_engine(data, size, btrieve::page_access::cached);
  if (streamed != cached) __builtin_trap();
  return 0;
}
