// The engine on the real sample files: every key order the samples' README states, walked
// through the record-manager entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <numeric>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/sha256.h"
#include "tests/support/samples.h"

namespace btrieve {
namespace {

using test_support::sample_path;
using testing::engine_client;

std::vector<std::vector<std::uint8_t>> walk_key(engine_client& c, int key) {
  std::vector<std::vector<std::uint8_t>> out;
  int s = c.call(op_get_first, key);
  while (s == 0) {
    out.push_back(c.record);
    s = c.call(op_get_next, key);
  }
  EXPECT_EQ(s, 9);
  return out;
}

std::vector<std::vector<std::uint8_t>> walk_physical(engine_client& c) {
  std::vector<std::vector<std::uint8_t>> out;
  int s = c.call(op_step_first, 0);
  while (s == 0) {
    out.push_back(c.record);
    s = c.call(op_step_next, 0);
  }
  EXPECT_EQ(s, 9);
  return out;
}

// Index of each record of `order` in `physical`.
std::vector<int> ranks(const std::vector<std::vector<std::uint8_t>>& physical,
                       const std::vector<std::vector<std::uint8_t>>& order) {
  std::vector<int> out;
  for (const auto& r : order) {
    out.push_back(
        static_cast<int>(std::find(physical.begin(), physical.end(), r) - physical.begin()));
  }
  return out;
}

TEST(engine_samples, v5_fixed_orders) {
  REQUIRE_SAMPLE("v5-fixed-512.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v5-fixed-512.dat")), 0);
  const auto physical = walk_physical(c);
  ASSERT_EQ(physical.size(), 4u);
  EXPECT_EQ(ranks(physical, walk_key(c, 0)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ranks(physical, walk_key(c, 1)), (std::vector<int>{3, 0, 1, 2}));
  EXPECT_EQ(ranks(physical, walk_key(c, 2)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ranks(physical, walk_key(c, 3)), (std::vector<int>{0, 1, 2, 3}));
  // Addresses: page 5 of 512 bytes, slots of 90 bytes from offset 6.
  ASSERT_EQ(c.call(op_step_first, 0), 0);
  EXPECT_EQ(c.position(), 0x0A06u);
  ASSERT_EQ(c.call(op_step_next, 0), 0);
  EXPECT_EQ(c.position(), 0x0A60u);
  // Case-sensitive zstring key: "stringValue" is found, "STRINGVALUE" is not.
  c.set_key("stringValue", 12);
  EXPECT_EQ(c.call(op_get_equal, 2), 0);
  EXPECT_EQ(c.record, physical[3]);
  c.set_key("STRINGVALUE", 12);
  EXPECT_EQ(c.call(op_get_equal, 2), 4);
  // Get Less than -615634567 on the signed key: nothing.
  std::uint8_t v[4];
  put_u32(v, static_cast<std::uint32_t>(-615634567));
  c.set_key(v, 4);
  EXPECT_EQ(c.call(op_get_less, 1), 9);
  EXPECT_EQ(c.call(op_get_less_or_equal, 1), 0);
  EXPECT_EQ(c.record, physical[3]);
}

// The Stat reply: 16-byte file specification, then 16 bytes per key segment, with the figures
// known of the sample.
TEST(engine_samples, stat_reply_of_the_v5_fixed_sample) {
  REQUIRE_SAMPLE("v5-fixed-512.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v5-fixed-512.dat")), 0);
  ASSERT_EQ(c.call(op_stat, 0, 665), 0);
  ASSERT_EQ(c.record.size(), 16u + 4u * 16u);  // no ACS
  const std::uint8_t* r = c.record.data();
  EXPECT_EQ(get_u16(r), 74);
  EXPECT_EQ(get_u16(r + 2), 512);
  EXPECT_EQ(get_u16(r + 4), 4);
  EXPECT_EQ(get_u32(r + 6), 4u);
  struct segment_facts {
    int position, length, flags, type;
    std::uint32_t unique;
  };
  const segment_facts facts[] = {{3, 32, 0x0101, 11, 1},
                                 {35, 4, 0x0102, 1, 4},
                                 {39, 32, 0x0103, 11, 4},
                                 {71, 4, 0x0100, 15, 4}};
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t* spec = r + 16 + 16 * k;
    EXPECT_EQ(get_u16(spec), facts[k].position) << k;
    EXPECT_EQ(get_u16(spec + 2), facts[k].length) << k;
    EXPECT_EQ(get_u16(spec + 4), facts[k].flags) << k;
    EXPECT_EQ(get_u32(spec + 6), facts[k].unique) << k;
    EXPECT_EQ(spec[10], facts[k].type) << k;
  }
}

TEST(engine_samples, v5_variable_duplicate_chains_in_insertion_order) {
  REQUIRE_SAMPLE("v5-variable.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v5-variable.dat")), 0);
  const auto physical = walk_physical(c);
  ASSERT_EQ(physical.size(), 1024u);
  std::vector<int> expected(1024);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ranks(physical, walk_key(c, 1)), expected);
  // Key 0 = i mod 64, 16 records per value in insertion order.
  std::stable_sort(expected.begin(), expected.end(), [](int a, int b) { return a % 64 < b % 64; });
  EXPECT_EQ(ranks(physical, walk_key(c, 0)), expected);
}

TEST(engine_samples, v6_fixed_acs_orders_case_blind) {
  REQUIRE_SAMPLE("v6-fixed-acs.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v6-fixed-acs.dat"), -2), 0);
  const auto physical = walk_physical(c);
  ASSERT_EQ(physical.size(), 73u);
  // Key 2: zstring at offset 16 through the upper-casing ACS, duplicates in physical order.
  auto upper = [](const std::vector<std::uint8_t>& r, int offset) {
    std::string s;
    for (int i = offset; i < offset + 16 && r[i] != 0; ++i)
      s += static_cast<char>(std::toupper(r[i]));
    return s;
  };
  std::vector<int> expected(73);
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](int a, int b) { return upper(physical[a], 16) < upper(physical[b], 16); });
  EXPECT_EQ(ranks(physical, walk_key(c, 2)), expected);
  // Key 1: zstring at offset 0 through the ACS; its duplicate chain follows physical order.
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(),
                   [&](int a, int b) { return upper(physical[a], 0) < upper(physical[b], 0); });
  EXPECT_EQ(ranks(physical, walk_key(c, 1)), expected);
  // Key 0: both zstring segments through the ACS.
  std::iota(expected.begin(), expected.end(), 0);
  std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
    return std::make_pair(upper(physical[a], 0), upper(physical[a], 16)) <
           std::make_pair(upper(physical[b], 0), upper(physical[b], 16));
  });
  EXPECT_EQ(ranks(physical, walk_key(c, 0)), expected);
  // Get Equal with the value in lower case finds the record through the ACS.
  std::string lowered = upper(physical[5], 16);
  for (auto& ch : lowered) ch = static_cast<char>(std::tolower(ch));
  c.set_key(lowered.c_str(), lowered.size() + 1);
  ASSERT_EQ(c.call(op_get_equal, 2), 0);
  EXPECT_EQ(upper(c.record, 16), upper(physical[5], 16));
}

TEST(engine_samples, v6_large_key_zero_runs_one_to_7639) {
  REQUIRE_SAMPLE("v6-large.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v6-large.dat")), 0);
  const auto physical = walk_physical(c);
  ASSERT_EQ(physical.size(), 7639u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get_u16(physical[i].data()), i + 1);
  EXPECT_EQ(get_u16(physical[10].data()), 21);
  // Along key 0 with Get Position / Get Direct per record, as the catalogue walk does.
  std::uint16_t expected = 1;
  int s = c.call(op_get_first_key_only, 0);
  while (s == 0) {
    const std::uint32_t at = c.position();
    ASSERT_EQ(c.direct(at, 0), 0);
    ASSERT_EQ(c.record.size(), 400u);
    EXPECT_EQ(get_u16(c.record.data()), expected);
    ++expected;
    s = c.call(op_get_next_key_only, 0);
  }
  EXPECT_EQ(s, 9);
  EXPECT_EQ(expected, 7640);
  // The records in key 0 order, concatenated, have the digest the samples' README gives.
  std::vector<std::uint8_t> all;
  for (const auto& r : walk_key(c, 0)) all.insert(all.end(), r.begin(), r.end());
  EXPECT_EQ(testing::sha256_hex(all),
            "ad3c7acb97e37fc732c53392aa39f2c61e61419bb66ffc6544fb19aceff84068");
  // Backwards from the last record.
  ASSERT_EQ(c.call(op_get_last, 0), 0);
  EXPECT_EQ(get_u16(c.record.data()), 7639);
  ASSERT_EQ(c.call(op_get_previous, 0), 0);
  EXPECT_EQ(get_u16(c.record.data()), 7638);
}

TEST(engine_samples, v6_variable_key_order_is_physical_order) {
  REQUIRE_SAMPLE("v6-variable.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v6-variable.dat")), 0);
  const auto physical = walk_physical(c);
  ASSERT_EQ(physical.size(), 46u);
  EXPECT_EQ(walk_key(c, 0), physical);
}

TEST(engine_samples, empty_multi_acs_file) {
  REQUIRE_SAMPLE("v6-multi-acs.dat");
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(sample_path("v6-multi-acs.dat")), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(c.call(op_get_first, k), 9);
    EXPECT_EQ(c.call(op_get_first_key_only, k), 9);
  }
  EXPECT_EQ(c.call(op_step_first, 0), 9);
  EXPECT_EQ(c.call(op_get_first, 3), 6);
}

}  // namespace
}  // namespace btrieve
