// The catalogue walk's calls along key 1 (key-only Get First, then per record Get Position, Get
// Direct and Get Next) on files whose key order follows the file and on files whose records stand
// in shuffled order, each read through the mapping with its resident budget and through the
// pread cache. The two orders take different ways through the page source: a walk in file order
// is served from the mapping, a scattered one reads most pages beside it.
//
// The files (200,000 records of 1007 bytes, 4096-byte pages, about 200 MB each) are written once
// into the build folder by the test fixture writer; key 1 is a 9-byte library name and a 13-byte
// file name, unique together.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bench/walk_key.h"
#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/fixture_writer.h"

namespace {

constexpr std::size_t record_count = 200000;
constexpr std::uint16_t record_length = 1007;

std::string walk_file(bool shuffled) {
  const std::string path =
      std::string(QX_BUILD_DIR) + (shuffled ? "/walk_shuffled.dat" : "/walk_in_order.dat");
  {
    btrieve::error err;
    auto existing = btrieve::file::open(path, &err);
    if (existing && existing->definition().record_count == record_count) return path;
  }
  // Slot -> rank in key order: the identity, or a fixed shuffle.
  std::vector<std::uint32_t> rank(record_count);
  std::iota(rank.begin(), rank.end(), 0u);
  if (shuffled) {
    std::uint64_t state = 88172645463325252ull;
    for (std::size_t i = record_count - 1; i > 0; --i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::swap(rank[i], rank[state % (i + 1)]);
    }
  }
  btrieve::file_definition d;
  d.version = 6;
  d.page_size = 4096;
  d.record_length = record_length;
  using btrieve::testing::segment;
  d.keys = {btrieve::testing::key({segment(1, 4, btrieve::type_unsigned_binary)}),
            btrieve::testing::key(
                {segment(5, 9, btrieve::type_zstring), segment(14, 13, btrieve::type_zstring)})};
  const bool ok = btrieve::testing::write_generated(
      path, d, record_count, [&](std::size_t slot, std::uint8_t* r) {
        const std::uint32_t k = rank[slot];
        std::memset(r, 'x', record_length);
        btrieve::put_u32(r, k);
        char text[16];
        std::snprintf(text, sizeof text, "LIB%05u", k / 200);  // 1,000 libraries of 200 files
        std::memcpy(r + 4, text, 9);
        std::snprintf(text, sizeof text, "F%07u.ZIP", k);
        std::memcpy(r + 13, text, 13);
      });
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return path;
}

void walk_along_key_1(benchmark::State& state, bool shuffled, btrieve::page_access access) {
  const std::size_t walked = walk_iterations(state, walk_file(shuffled), access, record_length);
  if (walked != record_count) state.SkipWithError("the walk did not visit every record");
  state.SetItemsProcessed(static_cast<std::int64_t>(walked * state.iterations()));
}

}  // namespace

// Each iteration opens the file, builds the key-1 index and walks every record.
BENCHMARK_CAPTURE(walk_along_key_1, in_file_order_streamed, false, btrieve::page_access::streamed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(walk_along_key_1, in_file_order_cached, false, btrieve::page_access::cached)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(walk_along_key_1, shuffled_streamed, true, btrieve::page_access::streamed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(walk_along_key_1, shuffled_cached, true, btrieve::page_access::cached)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
