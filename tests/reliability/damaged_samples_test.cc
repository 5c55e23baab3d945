// Damaged real Btrieve files: the sample files written by real engines, each byte of the control
// record's first 512 bytes inverted in turn, later pages' headers overwritten, pages zeroed, and
// the file cut at page boundaries and in mid-page, and opened and walked along every key, both
// ways, in physical order and by position, exactly as the engine's fuzz target does. Every walk
// must end with a status; the sanitizer build shows any read out of bounds. Skipped without the
// samples.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/engine_walk.h"
#include "tests/reliability/damaged.h"
#include "tests/support/damaged_copies.h"
#include "tests/support/program_run.h"
#include "tests/support/samples.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The engine as the program uses it.
void walk(const std::string& bytes) {
  fuzz_support::walk_engine(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                            std::nullopt);
}

class damaged_sample : public ::testing::TestWithParam<const char*> {
 protected:
  std::string load() {
    const std::string path = test_support::sample_path(GetParam());
    if (!std::filesystem::exists(path)) return {};
    return read_file(path);
  }
};

TEST_P(damaged_sample, every_header_byte_inverted) {
  const std::string original = load();
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  // A large file takes long to walk in the sanitizer build: there only the bytes of the control
  // record's defined fields (0x00 to 0x2D, 0x38, 0x106 to 0x10D) and of the first two key
  // specifications.
  std::vector<std::size_t> offsets;
  if (original.size() > 256 * 1024) {
    for (std::size_t at = 0; at <= 0x2D; ++at) offsets.push_back(at);
    offsets.push_back(0x38);
    for (std::size_t at = 0x106; at < 0x110 + 2 * 30; ++at) offsets.push_back(at);
  } else {
    for (std::size_t at = 0; at < 512 && at < original.size(); ++at) offsets.push_back(at);
  }
  for (std::size_t at : offsets) walk(test_support::with_byte_inverted(original, at));
}

TEST_P(damaged_sample, pages_overwritten_zeroed_and_cut) {
  const std::string original = load();
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  const std::size_t page = test_support::header_page_size(original);
  ASSERT_GT(page, 0u);
  // At most 32 pages of a file, spread over it, to keep the sanitizer build quick.
  for (std::size_t start : test_support::spread_page_starts(original.size(), page, 32)) {
    walk(test_support::with_page_start_overwritten(original, start));
    walk(test_support::with_page_zeroed(original, start, page));
    walk(original.substr(0, start));
    walk(original.substr(0, start + page / 2));
  }
}

// The same damage through both programs, built as they are (with the sanitizers in the sanitizer
// build): the sample in place of galfilf.dat beside a valid galfill.dat, each run ending within
// its time bound with 0, or 90 and a journal line naming galfilf.dat (btrutil: 0, or 1 naming
// it), the files unchanged. At most 8 pages of each file.
TEST_P(damaged_sample, through_qx_www_and_btrutil) {
  const std::string original = load();
  if (original.empty()) SAMPLES_ABSENT("the shared sample files are absent");
  reliability::catalogue_kind kind;
  const std::string libraries = reliability::make_catalogue(kind).libraries;
  const std::size_t page = test_support::header_page_size(original);
  ASSERT_GT(page, 0u);
  std::vector<std::string> damaged = {original};
  for (std::size_t start : test_support::spread_page_starts(original.size(), page, 8)) {
    damaged.push_back(test_support::with_page_start_overwritten(original, start));
    damaged.push_back(test_support::with_page_zeroed(original, start, page));
    damaged.push_back(original.substr(0, start + page / 2));
  }
  for (std::size_t at : {0x08, 0x14, 0x16, 0x18, 0x1A, 0x26, 0x110, 0x11A, 0x124}) {
    damaged.push_back(test_support::with_byte_inverted(original, at));
  }
  int read = 0, refused = 0;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    auto r = reliability::run_damaged({damaged[i], libraries}, "galfilf.dat",
                                      reliability::expect::either);
    EXPECT_NE(r.result, reliability::outcome::broken) << "case " << i << ": " << r.problem;
    (r.result == reliability::outcome::complete ? read : refused)++;
  }
  std::printf("  %zu runs: %d read, %d refused\n", damaged.size(), read, refused);
}

// The large sample takes too long to walk this many times in the sanitizer build.
INSTANTIATE_TEST_SUITE_P(samples, damaged_sample,
                         ::testing::Values("v5-fixed-512.dat", "v5-variable.dat",
                                           "v6-fixed-acs.dat", "v6-multi-acs.dat",
                                           "v6-variable.dat"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
