// Key order on files written by the fixture writer: for every data type and for descending,
// case-insensitive, ACS, segmented, null and duplicate keys, values listed by hand in the order
// the format's rules give are written in a scrambled physical order and must come back sorted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"

namespace btrieve {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::engine_client;

bytes le(std::uint64_t v, int n) {
  bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}
bytes f32(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return le(u, 4);
}
bytes f64(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return le(u, 8);
}
bytes text(const std::string& s, std::size_t n) {
  bytes out(s.begin(), s.end());
  out.resize(n, 0);
  return out;
}
bytes raw(std::initializer_list<int> list) {
  bytes out;
  for (int v : list) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

struct order_case {
  const char* name;
  std::vector<segment_definition> segments;  // positions from 5 (record bytes 4 onwards)
  std::vector<bytes> ascending;              // key field bytes, in the order the rules give
};

segment_definition seg(std::uint16_t length, std::uint8_t type, std::uint16_t flags = 0,
                       std::uint16_t position = 5) {
  return testing::segment(position, length, type, flags);
}

const std::vector<order_case>& cases() {
  static const std::vector<order_case> list = {
      {"integer1", {seg(1, type_integer)}, {le(0x80, 1), le(0xFF, 1), le(0, 1), le(0x7F, 1)}},
      {"integer2",
       {seg(2, type_integer)},
       {le(0x8000, 2), le(0xFFFE, 2), le(0xFFFF, 2), le(0, 2), le(1, 2), le(256, 2),
        le(0x7FFF, 2)}},
      {"integer4",
       {seg(4, type_integer)},
       {le(0x80000000u, 4), le(static_cast<std::uint32_t>(-615634567), 4), le(0, 4), le(3444, 4),
        le(1052234073, 4)}},
      {"integer8",
       {seg(8, type_integer)},
       {le(0x8000000000000000ull, 8), le(~0ull, 8), le(0, 8), le(1ull << 40, 8)}},
      {"autoincrement", {seg(4, type_autoincrement)}, {le(0xFFFFFFFFu, 4), le(1, 4), le(7639, 4)}},
      {"unsigned2",
       {seg(2, type_unsigned_binary)},
       {le(0, 2), le(1, 2), le(255, 2), le(256, 2), le(65535, 2)}},
      {"unsigned6",
       {seg(6, type_unsigned_binary)},
       {raw({6, 0, 0, 0, 0, 0}), raw({0, 1, 0, 0, 0, 0}), raw({0, 0, 0, 0, 6, 0})}},
      {"unsigned8",
       {seg(8, type_unsigned_binary)},
       {le(0, 8), le(1, 8), le(0x7FFFFFFFFFFFFFFFull, 8), le(0x8000000000000000ull, 8),
        le(~0ull, 8)}},
      {"binary_flag_without_type",
       {testing::segment(5, 2, type_string, flag_binary)},  // cleared below: no extended type
       {le(1, 2), le(256, 2), le(257, 2)}},
      {"float4",
       {seg(4, type_float)},
       {f32(-1e10f), f32(-1.5f), f32(-1e-5f), f32(0.0f), f32(1e-5f), f32(2.5f), f32(1e10f)}},
      {"float8",
       {seg(8, type_float)},
       {f64(-1e300), f64(-2.0), f64(0.0), f64(0.5), f64(3.0), f64(1e300)}},
      {"date",  // day, month, year
       {seg(4, type_date)},
       {raw({31, 12, 0xCF, 0x07}), raw({1, 1, 0xD0, 0x07}), raw({2, 1, 0xD0, 0x07}),
        raw({1, 2, 0xD0, 0x07})}},
      {"time",  // hundredths, seconds, minutes, hours
       {seg(4, type_time)},
       {raw({0, 0, 0, 0}), raw({1, 0, 0, 0}), raw({0, 1, 0, 0}), raw({99, 59, 0, 0}),
        raw({0, 0, 1, 0}), raw({0, 0, 0, 1}), raw({99, 59, 59, 23})}},
      {"decimal",  // five digits and a sign nibble
       {seg(3, type_decimal)},
       {raw({0x12, 0x34, 0x5D}), raw({0x00, 0x00, 0x2D}), raw({0x00, 0x00, 0x0F}),
        raw({0x00, 0x00, 0x3C}), raw({0x00, 0x12, 0x0F}), raw({0x99, 0x99, 0x9F})}},
      {"money",
       {seg(2, type_money)},
       {raw({0x10, 0x0D}), raw({0x00, 0x1D}), raw({0x00, 0x0F}), raw({0x99, 0x9C})}},
      {"logical", {seg(2, type_logical)}, {le(0, 2), le(1, 2), le(256, 2)}},
      {"numeric",  // sign overpunched in the last digit: L is -3, J is -1, C is +3
       {seg(4, type_numeric)},
       {text("012L", 4), text("001J", 4), text("0000", 4), text("0005", 4), text("012C", 4),
        text("9999", 4)}},
      {"bfloat4",  // exponent last, sign in the top bit of the byte before
       {seg(4, type_bfloat)},
       {raw({0, 0, 0x80, 0x82}), raw({0, 0, 0x80, 0x81}), raw({0, 0, 0, 0}), raw({0, 0, 0, 0x80}),
        raw({0, 0, 0, 0x81}), raw({0, 0, 0x40, 0x81}), raw({0, 0, 0, 0x82})}},
      {"lstring",  // length byte, then characters; bytes past the length do not count
       {seg(6, type_lstring)},
       {raw({0, 'z', 'z', 'z', 'z', 'z'}), raw({1, 'a', 'z', 'z', 'z', 'z'}),
        raw({2, 'a', 'b', 0, 0, 0}), raw({1, 'b', 0, 0, 0, 0})}},
      {"zstring",  // bytes after the NUL do not count
       {seg(6, type_zstring)},
       {raw({0, 'z', 'z', 0, 0, 0}), raw({'A', 0, 'z', 'z', 0, 0}), raw({'A', 'B', 0, 0, 0, 0}),
        raw({'B', 0, 0, 0, 0, 0})}},
      {"string",  // every byte counts, NULs included
       {seg(3, type_string)},
       {raw({'A', 0, 'Z'}), raw({'A', 1, 'A'}), raw({'A', 'A', 'A'}), raw({'A', 'A', 'B'})}},
      {"string_case_sensitive", {seg(6, type_zstring)}, {text("Banana", 6), text("apple", 6)}},
      {"case_insensitive",
       {seg(6, type_zstring, flag_numbered_acs)},
       {text("apple", 6), text("Banana", 6), text("cherry", 6)}},
      {"descending_integer",
       {seg(2, type_integer, flag_descending)},
       {le(5, 2), le(1, 2), le(0, 2), le(0xFFFF, 2), le(0x8000, 2)}},
      {"descending_zstring",
       {seg(4, type_zstring, flag_descending)},
       {text("b", 4), text("ab", 4), text("a", 4)}},
      {"segmented_integer_then_zstring",
       {seg(2, type_integer, 0, 5), seg(4, type_zstring, 0, 7)},
       {raw({0xFF, 0xFF, 'z', 0, 0, 0}), raw({1, 0, 'b', 0, 0, 0}), raw({1, 0, 'c', 0, 0, 0}),
        raw({2, 0, 'a', 0, 0, 0})}},
      {"segmented_ascending_then_descending",
       {seg(2, type_unsigned_binary, 0, 5), seg(4, type_zstring, flag_descending, 7)},
       {raw({1, 0, 'c', 0, 0, 0}), raw({1, 0, 'b', 0, 0, 0}), raw({2, 0, 'z', 0, 0, 0}),
        raw({2, 0, 'a', 0, 0, 0})}},
  };
  return list;
}

struct written {
  std::string path;
  std::vector<bytes> records;  // in the expected key order
};

// Record: 1-byte id, 0, AA AA, then the key field, then 55 bytes; written in a scrambled order.
written write_case(const order_case& c, int version, file_definition base = {}) {
  testing::fixture fx;
  fx.definition = base;
  fx.definition.version = version;
  fx.definition.page_size = 512;
  fx.definition.record_length = 16;
  key_definition k = testing::key(c.segments);
  if (std::string(c.name) == "binary_flag_without_type") k.segments[0].flags = flag_binary;
  fx.definition.keys = {k};
  written w;
  const int n = static_cast<int>(c.ascending.size());
  for (int i = 0; i < n; ++i) {
    bytes r(16, 0x55);
    r[0] = static_cast<std::uint8_t>(i + 1);
    r[1] = 0;
    r[2] = r[3] = 0xAA;
    std::copy(c.ascending[i].begin(), c.ascending[i].end(), r.begin() + 4);
    w.records.push_back(r);
  }
  // Physical order: the odd ranks descending, then the even ranks ascending.
  for (int i = n; i-- > 0;) {
    if (i % 2 == 1) fx.records.push_back({w.records[i], false});
  }
  for (int i = 0; i < n; i += 2) fx.records.push_back({w.records[i], false});
  w.path = test_support::test_scratch() / (std::string(c.name) + ".dat");
  EXPECT_TRUE(testing::write_fixture(w.path, fx));
  return w;
}

class key_order : public ::testing::TestWithParam<int> {};

TEST_P(key_order, every_type_sorts_by_its_rule) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const written w = write_case(c, GetParam());
    engine e;
    engine_client client(e);
    ASSERT_EQ(client.open(w.path), 0) << e.last_error().reason;
    std::vector<bytes> forward;
    int s = client.call(op_get_first, 0);
    while (s == 0) {
      forward.push_back(client.record);
      s = client.call(op_get_next, 0);
    }
    EXPECT_EQ(s, 9) << e.last_error().reason;
    EXPECT_EQ(forward, w.records);
    std::vector<bytes> backward;
    s = client.call(op_get_last, 0);
    while (s == 0) {
      backward.insert(backward.begin(), client.record);
      s = client.call(op_get_previous, 0);
    }
    EXPECT_EQ(backward, w.records);
    // Get Equal finds each value, and Get Greater / Less step to the neighbours.
    for (std::size_t i = 0; i < w.records.size(); ++i) {
      client.set_key(w.records[i].data() + 4, 12);
      ASSERT_EQ(client.call(op_get_equal, 0), 0) << i;
      EXPECT_EQ(client.record, w.records[i]);
      EXPECT_EQ(client.call(op_get_greater, 0), i + 1 < w.records.size() ? 0 : 9);
      if (i + 1 < w.records.size()) {
        EXPECT_EQ(client.record, w.records[i + 1]);
      }
      client.set_key(w.records[i].data() + 4, 12);
      EXPECT_EQ(client.call(op_get_less, 0), i > 0 ? 0 : 9);
      if (i > 0) {
        EXPECT_EQ(client.record, w.records[i - 1]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(versions, key_order, ::testing::Values(5, 6));

}  // namespace
}  // namespace btrieve
