// The index walk and the recovery walk over damaged copies of the real sample files: control record
// bytes inverted, pages overwritten and zeroed, bytes all over the file flipped, and the file cut
// short. Every check of a key and every recovery must end with an answer (the sanitizer build shows
// any read out of bounds); an undamaged sample agrees on every key. Skipped without the samples.
#include "btrieve/index_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/file.h"
#include "tests/btrieve/samples.h"
#include "tests/btrieve/scratch.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct walked {
  bool opened = false;
  int agreeing = 0;  // keys that agree
  int keys = 0;
  std::uint64_t recovered = 0;
};

// Checks every key of a file and recovers its records, as btrutil verify and recover do.
walked walk(const std::string& bytes) {
  const std::string path = (btrieve::testing::scratch_dir() / "index_tree.dat").string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  walked w;
  btrieve::error err;
  if (auto f = btrieve::file::open(path, &err)) {
    w.opened = true;
    w.keys = static_cast<int>(f->definition().keys.size());
    for (int k = 0; k < w.keys; ++k) {
      btrieve::key_check c;
      if (btrieve::check_key_index(*f, k, &c, &err) == 0 &&
          c.result == btrieve::key_check::outcome::agrees) {
        ++w.agreeing;
      }
    }
  }
  std::vector<std::string> notes;
  if (auto f = btrieve::file::open_damaged(path, &err, &notes)) {
    std::uint64_t skipped = 0;
    f->recover_records([](const std::uint8_t*, std::size_t) { return true; },
                       [&](const std::string&) { ++skipped; }, &w.recovered, &err);
    EXPECT_LE(w.recovered, f->slot_capacity());
  }
  return w;
}

class index_tree_sample : public ::testing::TestWithParam<const char*> {};

TEST_P(index_tree_sample, damaged_copies_end_with_an_answer) {
  REQUIRE_SAMPLE(GetParam());
  const std::string original = read_file(btrieve::testing::sample_path(GetParam()));
  const walked whole = walk(original);
  ASSERT_TRUE(whole.opened);
  EXPECT_EQ(whole.agreeing, whole.keys);
  const std::size_t page = static_cast<unsigned char>(original[8]) |
                           static_cast<std::size_t>(static_cast<unsigned char>(original[9])) << 8;
  ASSERT_GT(page, 0u);
  std::vector<std::string> damaged;
  for (std::size_t at : {0x08, 0x14, 0x16, 0x18, 0x1A, 0x26, 0x110, 0x112, 0x11A, 0x124}) {
    std::string d = original;
    d[at] = static_cast<char>(~d[at]);
    damaged.push_back(d);
  }
  // At most 24 pages of a file, spread over it.
  const std::size_t pages = original.size() / page;
  const std::size_t stride = page * (pages > 24 ? pages / 24 : 1);
  for (std::size_t start = page; start + page <= original.size(); start += stride) {
    std::string d = original;
    for (std::size_t i = 0; i < 16; ++i) d[start + i] = '\xFF';
    damaged.push_back(d);
    d = original;
    std::fill(d.begin() + static_cast<std::ptrdiff_t>(start),
              d.begin() + static_cast<std::ptrdiff_t>(start + page), '\0');
    damaged.push_back(d);
    damaged.push_back(original.substr(0, start + page / 2));
  }
  // Single bytes all over the file: index entries, child pointers and counts among them.
  const std::size_t step = std::max<std::size_t>(original.size() / 96, 1) | 1;
  for (std::size_t at = 12; at < original.size(); at += step) {
    std::string d = original;
    d[at] = static_cast<char>(d[at] ^ 0x5A);
    damaged.push_back(d);
  }
  int agreeing = 0;
  for (const auto& d : damaged) agreeing += walk(d).agreeing == whole.keys ? 1 : 0;
  std::printf("  %zu damaged copies, %d with every key agreeing\n", damaged.size(), agreeing);
}

INSTANTIATE_TEST_SUITE_P(samples, index_tree_sample,
                         ::testing::Values("v5-fixed-512.dat", "v5-variable.dat",
                                           "v6-fixed-acs.dat", "v6-multi-acs.dat",
                                           "v6-variable.dat", "v6-large.dat"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-' || c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
