// Walking key 1 of a catalogue-sized file the way the catalogue walk does (key-only Get First,
// then per record Get Position, Get Direct and Get Next, through the record-manager entry), and
// building its key index alone.
//
// The file (one million 1007-byte records, 4096-byte pages, 6.x with several PAT pages) is
// written once into the build folder by the test fixture writer. Key 1 is a 9-byte library name
// and a 13-byte file name, both zstrings; the libraries are spread so that key order and
// physical order differ throughout.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/walk_key.h"
#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/fixture_writer.h"

namespace {

constexpr std::size_t record_count = 1000000;
constexpr std::uint16_t record_length = 1007;

std::string catalogue_file() {
  const std::string path = std::string(QX_BUILD_DIR) + "/bench_catalogue.dat";
  {
    btrieve::error err;
    auto existing = btrieve::file::open(path, &err);
    if (existing && existing->definition().record_count == record_count) return path;
  }
  btrieve::file_definition d;
  d.version = 6;
  d.page_size = 4096;
  d.record_length = record_length;
  using btrieve::testing::segment;
  d.keys = {btrieve::testing::key({segment(1, 4, btrieve::type_autoincrement)}),
            btrieve::testing::key(
                {segment(5, 9, btrieve::type_zstring), segment(14, 13, btrieve::type_zstring)})};
  const bool ok =
      btrieve::testing::write_generated(path, d, record_count, [](std::size_t i, std::uint8_t* r) {
        std::memset(r, ' ', record_length);
        btrieve::put_u32(r, static_cast<std::uint32_t>(i + 1));
        char text[16];
        std::snprintf(text, sizeof text, "LIB%05u", static_cast<unsigned>((i * 2654435761u) % 997));
        std::memcpy(r + 4, text, 9);
        std::snprintf(text, sizeof text, "F%07u.ZIP", static_cast<unsigned>(i));
        std::memcpy(r + 13, text, 13);
      });
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return path;
}

void catalogue_walk_along_key_1(benchmark::State& state, btrieve::page_access access) {
  const std::size_t walked = walk_iterations(state, catalogue_file(), access, record_length);
  state.counters["records"] = static_cast<double>(walked);
}

// Opening the file and ordering key 1 alone: the key-only Get First builds the key index (from
// parts of the file read at once on a host with processors to spare) and reads no record.
void catalogue_index_key_1(benchmark::State& state) {
  const std::string path = catalogue_file();
  for (auto _ : state) {
    btrieve::engine e;
    std::uint8_t block[btrieve::position_block_size] = {};
    if (!open_file(e, block, path) || first_key_only(e, block, 1) != 0) {
      state.SkipWithError(e.last_error().reason.c_str());
      return;
    }
    close_file(e, block);
  }
}

}  // namespace

BENCHMARK(catalogue_index_key_1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration opens the file, builds the key-1 index and walks every record.
BENCHMARK_CAPTURE(catalogue_walk_along_key_1, streamed, btrieve::page_access::streamed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(catalogue_walk_along_key_1, page_cache_256, btrieve::page_access::cached)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
