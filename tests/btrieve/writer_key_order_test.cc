// Key order as the writer relies on it for duplicate chains and unique keys: pairs of values of
// each type and the order the format notes give them, checked on the shared sortable forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrieve/key_order.h"
#include "btrieve/writer.h"

namespace btrieve {
namespace {

using bytes = std::vector<std::uint8_t>;
using sortable_form = std::vector<std::uint8_t>;

// The sortable form of the key value a record holds.
sortable_form sortable_key(const std::uint8_t* record, const key_definition& key,
                           const std::vector<acs_table>& acs) {
  // The value buffer is exactly as long as the whole key, so extract_key can lay the segments of a
  // multi-segment key end to end in it.
  bytes value(key.length());
  extract_key(key, record, value.data());
  // The output length comes from sortable_width and is set before the call, because make_sortable
  // is handed a bare pointer and cannot grow the vector.
  sortable_form out(sortable_width(key));
  make_sortable(key, acs, value.data(), out.data());
  return out;
}

// Tells whether the record gets an entry under this key. It extracts the value as sortable_key
// does, but asks is_null_key about the raw bytes and not about the sortable form.
bool key_indexed(const std::uint8_t* record, const key_definition& key) {
  bytes value(key.length());
  extract_key(key, record, value.data());
  return !is_null_key(key, value.data());
}

// Takes ints so that character and hex literals can stand in one list, as in {2, 'a', 'b', 0}.
// Each int is cut to its low byte.
bytes b(std::initializer_list<int> v) {
  bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// Copies by the string's own length, so embedded NULs survive. Callers with a NUL inside must
// build the string with an explicit size, as in std::string("ab\0x", 4), since the plain
// constructor would stop after "ab".
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The raw bits of a 4-byte float in memory order: -1.0f becomes 00 00 80 BF, with the sign in the
// last byte.
bytes f32(float f) {
  bytes out(4);
  std::memcpy(out.data(), &f, 4);  // the build machine is little-endian, as the files are
  return out;
}

// The 8-byte counterpart of f32, under the same byte order assumption. The length of the result is
// what tells a double from a float, since both are tested as type_float.
bytes f64(double f) {
  bytes out(8);
  std::memcpy(out.data(), &f, 8);
  return out;
}

// A collating table that folds lower case to upper. The identity loop must run first, because the
// second loop overwrites the 26 letters: 'a' (0x61) gets weight 0x41, while digits and punctuation
// keep their own codes.
acs_table upper_table() {
  acs_table t;
  t.name = "UPPER";
  for (int i = 0; i < 256; ++i) t.weights[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t.weights[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  return t;
}

// One pair of raw key values and the order expected of them. Both values must have the same size,
// since that size becomes the length of the single segment under test.
struct order_case {
  const char* name;
  std::uint8_t type;
  std::uint16_t flags;
  bytes a, b;
  int expected;  // sign of compare(a, b)
};

constexpr std::uint16_t ext = flag_extended;

// Many pairs are chosen so that a plain byte comparison gives the wrong answer. For integers, -1
// is FF FF and 1 is 01 00, so the low bytes alone would put -1 last. In decimal the last nibble is
// the sign: 01 2D is -12 and 01 2C is +12. In numeric the last character carries digit and sign,
// so "01K" is -12. In bfloat the last byte is the exponent and the top bit of the byte before it
// the sign, so 00 00 40 81 is 1.5. Descending cases expect the opposite sign.
const order_case order_cases[] = {
    {"integer2 -1 below 1", type_integer, ext, b({0xFF, 0xFF}), b({1, 0}), -1},
    {"integer4 256 above 255", type_integer, ext, b({0, 1, 0, 0}), b({0xFF, 0, 0, 0}), 1},
    {"integer1 -128 below 127", type_integer, ext, b({0x80}), b({0x7F}), -1},
    {"integer8 min below -1", type_integer, ext, b({0, 0, 0, 0, 0, 0, 0, 0x80}),
     b({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1},
    {"autoincrement as integer", type_autoincrement, ext, b({0xFE, 0xFF}), b({0, 0}), -1},
    {"unsigned 256 above 255", type_unsigned_binary, ext, b({0, 1}), b({0xFF, 0}), 1},
    {"unsigned 6 bytes high byte decides", type_unsigned_binary, ext, b({0, 0, 0, 0, 6, 0}),
     b({0xFF, 0, 0, 0, 0, 0}), 1},
    {"unsigned 8 bytes top bit is large", type_unsigned_binary, ext, b({0, 0, 0, 0, 0, 0, 0, 0x80}),
     b({1, 0, 0, 0, 0, 0, 0, 0}), 1},
    {"type 13 as unsigned", type_unsigned13, ext, b({0, 1}), b({0xFF, 0}), 1},
    {"binary flag without extended type", type_string, flag_binary, b({0, 1}), b({0xFF, 0}), 1},
    {"string byte-wise, case counts", type_string, 0, text("Bx"), text("ax"), -1},
    {"string extended type", type_string, ext, text("ab"), text("ac"), -1},
    {"string case-insensitive equal", type_string, flag_numbered_acs, text("aBc"), text("AbC"), 0},
    {"string case-insensitive order", type_string, flag_numbered_acs, text("b"), text("A"), 1},
    {"string through the ACS", type_string, flag_alternate, text("sysop"), text("SysOp"), 0},
    {"zstring ignores bytes after NUL", type_zstring, ext, text(std::string("ab\0x", 4)),
     text(std::string("ab\0y", 4)), 0},
    {"zstring prefix first", type_zstring, ext, text(std::string("ab\0\0", 4)),
     text(std::string("abc\0", 4)), -1},
    {"zstring without NUL uses the field", type_zstring, ext, text("abcd"),
     text(std::string("abc\0", 4)), 1},
    {"zstring case-sensitive", type_zstring, ext, text(std::string("Sv\0", 3)),
     text(std::string("sv\0", 3)), -1},
    {"zstring through the ACS", type_zstring, ext | flag_alternate, text(std::string("Sv\0", 3)),
     text(std::string("sV\0", 3)), 0},
    {"lstring prefix first", type_lstring, ext, b({2, 'a', 'b', 0}), b({3, 'a', 'b', 'c'}), -1},
    {"lstring ignores bytes past its length", type_lstring, ext, b({2, 'a', 'b', 'z'}),
     b({2, 'a', 'b', 'q'}), 0},
    {"lstring characters before length", type_lstring, ext, b({1, 'b', 0, 0}), b({2, 'a', 'b', 0}),
     1},
    {"lstring ACS skips the length byte", type_lstring, ext | flag_alternate, b({2, 'a', 'b', 0}),
     b({2, 'A', 'B', 0}), 0},
    {"float -1 below 0.5", type_float, ext, f32(-1.0f), f32(0.5f), -1},
    {"float -2 below -1", type_float, ext, f32(-2.0f), f32(-1.0f), -1},
    {"float 2 above 1", type_float, ext, f32(2.0f), f32(1.0f), 1},
    {"double -0.5 below 0.25", type_float, ext, f64(-0.5), f64(0.25), -1},
    {"double 1e10 above 3", type_float, ext, f64(1e10), f64(3.0), 1},
    {"date year before month and day", type_date, ext, b({31, 12, 0xCF, 0x07}),
     b({1, 1, 0xD0, 0x07}), -1},
    {"date month before day", type_date, ext, b({31, 1, 0xD0, 0x07}), b({1, 2, 0xD0, 0x07}), -1},
    {"time hours first", type_time, ext, b({99, 59, 59, 10}), b({0, 0, 0, 11}), -1},
    {"decimal -12 below +12", type_decimal, ext, b({0x01, 0x2D}), b({0x01, 0x2C}), -1},
    {"decimal -13 below -12", type_decimal, ext, b({0x01, 0x3D}), b({0x01, 0x2D}), -1},
    {"decimal F and C both positive", type_decimal, ext, b({0x01, 0x2F}), b({0x01, 0x2C}), 0},
    {"decimal 100 above 99", type_decimal, ext, b({0x10, 0x0C}), b({0x09, 0x9C}), 1},
    {"money as decimal", type_money, ext, b({0x00, 0x5D}), b({0x00, 0x1C}), -1},
    {"logical 2 bytes little-endian", type_logical, ext, b({1, 0}), b({0, 1}), -1},
    {"numeric -12 below +12", type_numeric, ext, text("01K"), text("012"), -1},
    {"numeric -13 below -12", type_numeric, ext, text("01L"), text("01K"), -1},
    {"numeric overpunch B is +2", type_numeric, ext, text("01B"), text("012"), 0},
    {"numeric { is +0, } is -0", type_numeric, ext, text("01}"), text("01{"), -1},
    {"bfloat -1 below 0", type_bfloat, ext, b({0, 0, 0x80, 0x81}), b({0, 0, 0, 0}), -1},
    {"bfloat 0 below 0.5", type_bfloat, ext, b({0, 0, 0, 0}), b({0, 0, 0, 0x80}), -1},
    {"bfloat 1.5 above 1", type_bfloat, ext, b({0, 0, 0x40, 0x81}), b({0, 0, 0, 0x81}), 1},
    {"bfloat 2 above 1.5", type_bfloat, ext, b({0, 0, 0, 0x82}), b({0, 0, 0x40, 0x81}), 1},
    {"bfloat -2 below -1", type_bfloat, ext, b({0, 0, 0x80, 0x82}), b({0, 0, 0x80, 0x81}), -1},
    {"bfloat 8 bytes low mantissa counts", type_bfloat, ext, b({1, 0, 0, 0, 0, 0, 0, 0x81}),
     b({0, 0, 0, 0, 0, 0, 0, 0x81}), 1},
    {"descending integer", type_integer, ext | flag_descending, b({1, 0}), b({2, 0}), 1},
    {"descending zstring", type_zstring, ext | flag_descending, text(std::string("a\0", 2)),
     text(std::string("b\0", 2)), 1},
    {"descending keeps equality", type_integer, ext | flag_descending, b({5, 0}), b({5, 0}), 0},
};

// googletest finds this by argument-dependent lookup and prints the case name in failures in place
// of a byte dump of the struct.
void PrintTo(const order_case& c, std::ostream* os) { *os << c.name; }

class writer_key_order_test : public ::testing::TestWithParam<order_case> {};

// Vectors of unsigned bytes compare lexicographically, which is the order a sortable form must
// have. The result is reduced to -1, 0 or 1 so that it can be tested for equality with the
// expected sign.
int compare(const sortable_form& x, const sortable_form& y) {
  if (x < y) return -1;
  return y < x ? 1 : 0;
}

// Builds a key of one segment around the pair, turns both values into sortable forms and compares
// those. The values serve as whole records, so the key covers the record from its first byte to
// its last.
TEST_P(writer_key_order_test, orders_pair) {
  const order_case& c = GetParam();
  // One segment length describes both values. With unequal sizes, extraction would read past the
  // end of the shorter one.
  ASSERT_EQ(c.a.size(), c.b.size());
  key_definition key;
  segment_definition s;
  // Positions count from 1, so this is byte 0 of the value.
  s.position = 1;
  s.length = static_cast<std::uint16_t>(c.a.size());
  s.flags = c.flags;
  s.type = c.type;
  // An index into the table list passed below, or -1 for no table. The case-insensitive rows set
  // flag_numbered_acs without flag_alternate, so they must fold case with no table selected.
  s.acs = (c.flags & flag_alternate) ? 0 : -1;
  std::string why;
  // Stops here if the length does not suit the type, because the comparison would then say nothing
  // about key order.
  ASSERT_TRUE(segment_type_valid(s, &why)) << why;
  key.segments.push_back(s);
  const std::vector<acs_table> acs{upper_table()};
  EXPECT_EQ(compare(sortable_key(c.a.data(), key, acs), sortable_key(c.b.data(), key, acs)),
            c.expected);
  // Swapping the pair must flip the sign. Where 0 is expected, this asks for equality from the
  // other side as well.
  EXPECT_EQ(compare(sortable_key(c.b.data(), key, acs), sortable_key(c.a.data(), key, acs)),
            -c.expected);
}

INSTANTIATE_TEST_SUITE_P(types, writer_key_order_test, ::testing::ValuesIn(order_cases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "integer2 -1 below 1" turns into "integer2__1_below_1". Names in the
                           // table must still differ after this replacement.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(writer_key_order, first_segment_decides_then_second) {
  // Two segments: a 2-byte integer at offset 0 and a 2-byte string at offset 2.
  key_definition key;
  segment_definition a;
  a.position = 1;
  a.length = 2;
  // flag_segmented says that another segment of the same key follows. The string segment is the
  // last one and leaves it clear.
  a.flags = flag_extended | flag_segmented;
  a.type = type_integer;
  segment_definition s;
  s.position = 3;
  s.length = 2;
  key.segments = {a, s};
  const bytes r1 = b({0xFF, 0xFF, 'z', 'z'});  // -1, "zz"
  const bytes r2 = b({0x01, 0x00, 'a', 'a'});  // 1, "aa"
  const bytes r3 = b({0x01, 0x00, 'a', 'b'});  // 1, "ab"
  // "zz" is above "aa", so this holds only if the integer is weighed first and as a signed value.
  EXPECT_LT(sortable_key(r1.data(), key, {}), sortable_key(r2.data(), key, {}));
  // The integers tie at 1, which leaves the decision to the second segment.
  EXPECT_LT(sortable_key(r2.data(), key, {}), sortable_key(r3.data(), key, {}));
}

// Uses a key of two 2-byte segments whose null byte is a space, and three records with both, one
// or neither of the segments blank. The null flags are set on the first segment alone and yet
// decide for the whole key.
TEST(writer_key_order, null_flags_leave_records_out) {
  segment_definition x;
  x.position = 1;
  x.length = 2;
  x.null_value = ' ';
  // The copy carries over the length and the null byte; only the position differs.
  segment_definition y = x;
  y.position = 3;
  key_definition key;
  key.segments = {x, y};
  key.segments[0].flags |= flag_segmented;
  const bytes both = text("    "), one = text("  ab"), none = text("abcd");

  EXPECT_TRUE(key_indexed(both.data(), key));  // no null flag: every record is indexed
  // With flag_null_all a record is left out when both segments are blank. "  ab" has a blank first
  // segment but stays in because of "ab".
  key.segments[0].flags |= flag_null_all;
  EXPECT_FALSE(key_indexed(both.data(), key));
  EXPECT_TRUE(key_indexed(one.data(), key));
  // Plain assignment drops flag_null_all from the step before, so flag_null_any is tested alone.
  // One blank segment is now enough to leave the record out.
  key.segments[0].flags = flag_segmented | flag_null_any;
  EXPECT_FALSE(key_indexed(both.data(), key));
  EXPECT_FALSE(key_indexed(one.data(), key));
  EXPECT_TRUE(key_indexed(none.data(), key));
}

// Pairs of type and length that a segment may or may not have. Code 12 is refused as a type,
// whatever its length, while unsigned binary accepts even an odd length such as 3.
TEST(writer_key_order, type_lengths_checked) {
  struct c {
    std::uint8_t type;
    std::uint16_t length;
    bool ok;
  } cases[] = {
      {type_integer, 3, false}, {type_integer, 8, true},         {type_float, 6, false},
      {type_float, 8, true},    {type_date, 2, false},           {type_time, 4, true},
      {type_logical, 3, false}, {type_bfloat, 4, true},          {type_autoincrement, 1, false},
      {type_lstring, 1, false}, {type_unsigned_binary, 3, true}, {12, 2, false},
  };
  for (const auto& t : cases) {
    segment_definition s;
    s.length = t.length;
    s.type = t.type;
    // These are extended type codes, so the flag is set in every case, as in most rows of the
    // order table.
    s.flags = flag_extended;
    std::string why;
    // The cast to int prints the type as a number; a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(segment_type_valid(s, &why), t.ok) << int(t.type) << " " << t.length;
    if (!t.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

}  // namespace
}  // namespace btrieve
