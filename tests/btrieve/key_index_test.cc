// Key paths of a file large enough to be read in parts at once: the order must be the one a
// single walk through the file gives, also for duplicates whose chains run across the parts.
#include "btrieve/key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"

namespace btrieve {
namespace {

constexpr std::uint32_t records = 17000;  // 4 slots a 512-byte page: over 4096 data pages
constexpr std::uint32_t stride = 7919;

struct large_file : ::testing::TestWithParam<int> {
  static std::string write(int version) {
    testing::fixture fx;
    fx.definition.version = version;
    fx.definition.page_size = 512;
    fx.definition.record_length = 100;
    // Key 0: a 2-byte integer with linked duplicates (13 values, chains in write order); key 1:
    // a unique 4-byte unsigned value in an order unrelated to the file's.
    fx.definition.keys = {testing::key({testing::segment(1, 2, type_integer, flag_duplicates)}),
                          testing::key({testing::segment(3, 4, type_unsigned_binary)})};
    for (std::uint32_t i = 0; i < records; ++i) {
      std::vector<std::uint8_t> r(100, 0xA5);  // never all zero, as a 5.x slot never used is
      put_u16(r.data(), static_cast<std::uint16_t>(i % 13));
      put_u32(r.data() + 2, (i * stride) % records);
      put_u32(r.data() + 6, i);
      fx.records.push_back({r, false});
    }
    const std::string path = test_support::test_scratch() / "large_index.dat";
    EXPECT_TRUE(testing::write_fixture(path, fx));
    return path;
  }
};

// The record numbers (4 bytes at number_at) along a key path.
std::vector<std::uint32_t> along(file& f, int key_number, std::size_t number_at = 6) {
  std::unique_ptr<key_index> index;
  error err;
  EXPECT_EQ(key_index::build(f, key_number, &index, &err), 0) << err.reason;
  std::vector<std::uint32_t> numbers;
  if (!index) return numbers;
  std::vector<std::uint8_t> record;
  for (std::size_t r = 0; r < index->size(); ++r) {
    EXPECT_EQ(f.read_record(index->address(r), &record, &err), 0) << err.reason;
    numbers.push_back(get_u32(record.data() + number_at));
  }
  return numbers;
}

TEST_P(large_file, key_paths_keep_the_order_of_one_walk) {
  const std::string path = write(GetParam());
  error err;
  auto f = file::open(path, &err);
  ASSERT_NE(f, nullptr) << err.reason;
  ASSERT_GE(f->page_count(), 4096u);

  std::vector<std::uint32_t> by_duplicate(records);
  std::iota(by_duplicate.begin(), by_duplicate.end(), 0u);
  std::stable_sort(by_duplicate.begin(), by_duplicate.end(),
                   [](std::uint32_t a, std::uint32_t b) { return a % 13 < b % 13; });
  EXPECT_EQ(along(*f, 0), by_duplicate);

  std::vector<std::uint32_t> by_value(records);
  for (std::uint32_t i = 0; i < records; ++i) by_value[(i * stride) % records] = i;
  EXPECT_EQ(along(*f, 1), by_value);
}

INSTANTIATE_TEST_SUITE_P(versions, large_file, ::testing::Values(5, 6));

// An index large enough to be sorted in parts and merged: the order is the one of a single sort,
// equal keys (repeating duplicates) in physical order.
TEST(large_index, sorted_in_parts_as_in_one_sort) {
  constexpr std::uint32_t count = 70001;
  const std::string path = test_support::test_scratch() / "sorted_in_parts.dat";
  file_definition d;
  d.version = 6;
  d.page_size = 4096;
  d.record_length = 100;
  d.keys = {testing::key({testing::segment(1, 4, type_unsigned_binary)}),
            testing::key(
                {testing::segment(5, 4, type_unsigned_binary, flag_duplicates | flag_repeating)})};
  ASSERT_TRUE(testing::write_generated(path, d, count, [](std::size_t i, std::uint8_t* r) {
    const std::uint32_t value = static_cast<std::uint32_t>((i * stride) % count);
    put_u32(r, value);
    put_u32(r + 4, value / 3);  // three records a value
    put_u32(r + 8, static_cast<std::uint32_t>(i));
  }));
  error err;
  auto f = file::open(path, &err);
  ASSERT_NE(f, nullptr) << err.reason;

  std::vector<std::uint32_t> by_value(count);
  for (std::uint32_t i = 0; i < count; ++i) by_value[(std::uint64_t{i} * stride) % count] = i;
  EXPECT_EQ(along(*f, 0, 8), by_value);

  std::vector<std::uint32_t> by_third(count);
  std::iota(by_third.begin(), by_third.end(), 0u);
  std::stable_sort(by_third.begin(), by_third.end(), [](std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t{a} * stride) % count / 3 < (std::uint64_t{b} * stride) % count / 3;
  });
  EXPECT_EQ(along(*f, 1, 8), by_third);
}

// A file in key order but for one neighbouring pair: the index finds the pair out of order
// wherever in the file it stands (here at every half, third, ... eighth of it) and orders it.
TEST(large_index, one_pair_out_of_order_anywhere) {
  constexpr std::uint32_t count = 70000;
  std::set<std::uint32_t> positions;
  for (std::uint32_t parts = 2; parts <= 8; ++parts) {
    for (std::uint32_t i = 1; i < parts; ++i) positions.insert(count * i / parts);
  }
  file_definition d;
  d.version = 6;
  d.page_size = 4096;
  d.record_length = 100;
  d.keys = {testing::key({testing::segment(1, 4, type_unsigned_binary)})};
  for (std::uint32_t k : positions) {
    SCOPED_TRACE(k);
    const std::string path = test_support::test_scratch() / "one_pair.dat";
    auto value = [k](std::size_t i) {
      if (i == k - 1) return k;
      if (i == k) return k - 1;
      return static_cast<std::uint32_t>(i);
    };
    ASSERT_TRUE(testing::write_generated(path, d, count, [&](std::size_t i, std::uint8_t* r) {
      put_u32(r, value(i));
      put_u32(r + 8, static_cast<std::uint32_t>(i));
    }));
    error err;
    auto f = file::open(path, &err);
    ASSERT_NE(f, nullptr) << err.reason;
    std::vector<std::uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0u);
    std::swap(expected[k - 1], expected[k]);
    EXPECT_EQ(along(*f, 0, 8), expected);
  }
}

}  // namespace
}  // namespace btrieve
