// Damaged real Btrieve files: the sample files written by real engines, each byte of the control
// record's first 512 bytes inverted in turn, later pages' headers overwritten, pages zeroed, and
// the file cut at page boundaries and in mid-page, and opened and walked along every key, both
// ways, in physical order and by position, exactly as the engine's fuzz target does. Every walk
// must end with a status; the sanitizer build shows any read out of bounds. Skipped without the
// samples.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void walk(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class damaged_sample : public ::testing::TestWithParam<const char*> {
 protected:
  std::string load() {
    const std::string path =
        test_support::shared_path(std::string("btrieve-samples/") + GetParam());
    if (!std::filesystem::exists(path)) return {};
    return read_file(path);
  }
};

TEST_P(damaged_sample, every_header_byte_inverted) {
  const std::string original = load();
  if (original.empty()) GTEST_SKIP() << "the shared sample files are absent";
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
  for (std::size_t at : offsets) {
    std::string damaged = original;
    damaged[at] = static_cast<char>(~damaged[at]);
    walk(damaged);
  }
}

TEST_P(damaged_sample, pages_overwritten_zeroed_and_cut) {
  const std::string original = load();
  if (original.empty()) GTEST_SKIP() << "the shared sample files are absent";
  const std::size_t page = static_cast<unsigned char>(original[8]) |
                           static_cast<std::size_t>(static_cast<unsigned char>(original[9])) << 8;
  ASSERT_GT(page, 0u);
  // At most 32 pages of a file, spread over it, to keep the sanitizer build quick.
  const std::size_t pages = original.size() / page;
  const std::size_t stride = page * (pages > 32 ? pages / 32 : 1);
  for (std::size_t start = page; start + page <= original.size(); start += stride) {
    std::string damaged = original;
    for (std::size_t i = 0; i < 16; ++i) damaged[start + i] = '\xFF';
    walk(damaged);
    damaged = original;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(start),
              damaged.begin() + static_cast<std::ptrdiff_t>(start + page), '\0');
    walk(damaged);
    walk(original.substr(0, start));
    walk(original.substr(0, start + page / 2));
  }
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
