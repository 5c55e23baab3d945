// Fuzz target: btrutil's reader of description files on any text. A description the reader takes
// and the writer accepts must give an empty file that the engine opens, with the keys described.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"
#include "btrieve/writer.h"
#include "tests/support/scratch_dir.h"
#include "tools/description.h"

namespace {

// The file made from a description, in a scratch folder removed when the process ends.
const std::string& file_path() {
  static const test_support::scratch_dir folder;
  static const std::string path = folder / "described.dat";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  btrutil::description d;
  btrutil::description_error err;
  if (!btrutil::parse_description(text, "fuzz.des", &d, &err)) {
    if (err.reason.empty()) __builtin_trap();
    (void)err.message();
    return 0;
  }
  // The collating sequence comes from the file the description names; a table stands in for it.
  if (!d.acs_file.empty()) {
    btrieve::acs_table table;
    table.name = "FUZZ";
    for (int b = 0; b < 256; ++b) table.weights[b] = static_cast<std::uint8_t>(b);
    d.definition.acs.push_back(table);
  }
  // The reader only takes what the writer can store.
  btrieve::write_error werr;
  std::vector<std::uint8_t> image;
  if (!btrieve::build_file(d.definition, {}, &image, &werr)) __builtin_trap();
  std::FILE* out = std::fopen(file_path().c_str(), "wb");
  if (!out) return 0;
  std::fwrite(image.data(), 1, image.size(), out);
  std::fclose(out);

  btrieve::engine engine;
  std::uint8_t block[btrieve::position_block_size] = {};
  std::uint8_t key[255] = {};
  std::strncpy(reinterpret_cast<char*>(key), file_path().c_str(), sizeof key - 1);
  std::uint16_t length = 0;
  if (engine.call(0, block, nullptr, &length, key, sizeof key, -2) != 0) __builtin_trap();
  std::vector<std::uint8_t> stat(65535);
  length = static_cast<std::uint16_t>(stat.size());
  int s = engine.call(15, block, stat.data(), &length, key, sizeof key, 0);
  if (s != 0 || btrieve::get_u16(stat.data() + 4) != d.definition.keys.size()) __builtin_trap();
  engine.call(1, block, nullptr, &length, nullptr, 0, 0);
  return 0;
}
