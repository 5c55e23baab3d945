// The writer: files of a table of definitions read back, field by field, with a reader written
// from the format notes; definitions and records the writer must refuse; and the layout of the
// control record against files real engines wrote.
#include "btrieve/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "btrieve/bytes.h"
#include "tests/btrieve/writer_fixture.h"
#include "tests/btrieve/writer_readback.h"
#include "tests/support/samples.h"

namespace btrieve {
namespace {

using namespace writer_fixture;
namespace fs = std::filesystem;

class writer_round_trip : public ::testing::TestWithParam<file_plan> {};

// Builds a plan's file in memory, decodes it with writer_readback and compares header, keys, ACS
// pages and duplicate chains in turn. Expected counts and chains come from order_labels, so a
// mistake in the writer's own key comparison cannot confirm itself.
TEST_P(writer_round_trip, reads_back_per_the_format) {
  const file_plan& plan = GetParam();
  const file_definition def = make_definition(plan);
  const std::vector<record_bytes> records = make_records(plan, def, 0, plan.records);
  std::vector<std::uint8_t> image;
  write_error err;
  ASSERT_TRUE(build_file(def, records, &image, &err)) << err.reason;

  writer_readback::contents c;
  std::string why;
  ASSERT_TRUE(writer_readback::read(image, &c, &why)) << why;
  EXPECT_EQ(c.version, plan.version);
  EXPECT_EQ(c.page_size, plan.page_size);
  EXPECT_EQ(c.variable, plan.variable);
  EXPECT_EQ(c.record_length, def.record_length);
  // A slot is longer than its record: 2 bytes of usage count in version 6, 4 for a variable part
  // and 8 for each key with linked duplicates. In v6_fixed_4096 the record is 4 + 4 + 8 + 3 = 19
  // bytes and one key is linked, so the slot is 29.
  std::size_t linked = 0;
  for (const auto& k : plan.keys) linked += k.duplicates ? 1 : 0;
  EXPECT_EQ(c.physical_length,
            def.record_length + (plan.version == 6 ? 2 : 0) + (plan.variable ? 4 : 0) + 8 * linked);
  ASSERT_EQ(c.records.size(), records.size());
  for (std::size_t r = 0; r < records.size(); ++r) EXPECT_EQ(c.records[r], records[r]) << r;

  if (plan.version == 6) {
    // The other FCR copy is older, and every logical page below the count is in use.
    const std::uint8_t* other =
        c.fcr == image.data() ? image.data() + plan.page_size : image.data();
    // Strictly less: equal values would leave no way to tell which copy is live.
    EXPECT_LT(get_u32(other + 4), get_u32(c.fcr + 4));
    EXPECT_EQ(other[0], 'F');
    for (std::size_t l = 1; l < c.page_count; ++l) EXPECT_NE(c.pat_types[l], 0) << l;
  } else {
    EXPECT_EQ(c.fcr[7], 4);
    EXPECT_EQ(get_hl32(c.fcr + 0x10), 0xFFFFFFFFu);
  }

  ASSERT_EQ(c.keys.size(), plan.keys.size());
  // Offset of the first duplicate pair within a slot. Pairs follow in key order and only duplicate
  // keys take one, so this moves by 8 at the end of such a key and stays put for a unique one. In
  // v5_fixed_512_several_types the record is 20 bytes and the three pairs start at 20, 28 and 36.
  std::size_t pair_at = (plan.version == 6 ? 2 : 0) + def.record_length + (plan.variable ? 4 : 0);
  for (std::size_t k = 0; k < plan.keys.size(); ++k) {
    const auto& segs = c.keys[k];
    ASSERT_EQ(segs.size(), def.keys[k].segments.size()) << k;
    const std::uint8_t* first = segs[0].raw.data();
    EXPECT_TRUE(is_none(first)) << "a data-only file has no index root";
    EXPECT_EQ(get_u16(first + 0x0A), def.keys[k].length());
    // Equal label tuples mean equal key values, so the size of the set is the distinct-value count
    // the first specification must hold. Key 1 of v6_fixed_4096 takes five labels over its 50
    // records and must give 5; a plan without records must give 0.
    std::set<std::vector<long>> distinct;
    for (std::size_t r = 0; r < plan.records; ++r) distinct.insert(order_labels(plan, k, r));
    EXPECT_EQ(get_hl32(first + 0x04), distinct.size()) << "key " << k;
    for (std::size_t s = 0; s < segs.size(); ++s) {
      const segment_definition& sd = def.keys[k].segments[s];
      const std::uint8_t* raw = segs[s].raw.data();
      EXPECT_EQ(get_u16(raw + 0x08), sd.flags);
      // Definitions count positions from 1, the file from 0, and version 6 counts from the slot
      // start, which includes the usage count. The first key is at position 5, so it is stored as
      // 4 in version 5 and as 6 in version 6.
      EXPECT_EQ(get_u16(raw + 0x14), sd.position - 1 + (plan.version == 6 ? 2 : 0));
      EXPECT_EQ(get_u16(raw + 0x16), sd.length);
      EXPECT_EQ(raw[0x1C], sd.type);
      if (sd.flags & flag_alternate) {
        // The page number is stored out of order: high byte at 0x19, middle at 0x1B, low at 0x1A.
        // It must be 1, since make_definition adds one table at most and ACS pages come before
        // data pages.
        const std::size_t acs_page =
            static_cast<std::size_t>(raw[0x19]) << 16 | raw[0x1B] << 8 | raw[0x1A];
        EXPECT_EQ(acs_page, 1u);
        const std::uint8_t* p = plan.version == 5 ? image.data() + plan.page_size : nullptr;
        // In version 6 the number is a logical page, so it goes through the PAT at physical page
        // 2. The entry of page n is at 4n + 4, which puts page 1 at byte 8. In version 5 it is a
        // physical page and needs no lookup.
        if (plan.version == 6) {
          ASSERT_EQ(c.pat_types[acs_page], 'A');
          const std::uint8_t* pat = image.data() + 2 * plan.page_size;
          p = image.data() + get_pref_page(pat + 4 * acs_page + 4) * plan.page_size;
          EXPECT_EQ(get_pref_page(p), acs_page);
        } else {
          EXPECT_EQ(get_hl32(p), 1u);
          EXPECT_EQ(get_u16(p + 4), 0);
        }
        EXPECT_EQ(p[6], 0xAC);
        // The name fills 8 bytes and is padded with spaces, so the 256 weights start at 7 + 8 =
        // 0x0F.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 7), 8), "UPCASE  ");
        // One weight that upper_acs changes and one it leaves alone; together they catch a table
        // that is shifted or was never applied.
        EXPECT_EQ(p[0x0F + 'q'], 'Q');
        EXPECT_EQ(p[0x0F + '5'], '5');
      }
    }
    // A unique key stores 0 as its pair offset. The continue also skips the step of pair_at,
    // because such a key takes no room in the slot.
    if (!plan.keys[k].duplicates) {
      EXPECT_EQ(get_u16(first + 0x12), 0);
      continue;
    }
    // Duplicate pointers: previous and next record of the same value, in load order.
    EXPECT_EQ(get_u16(first + 0x12), pair_at);
    std::map<std::vector<long>, std::vector<std::size_t>> groups;
    // Records are added in rising r, so each group is already in load order and its neighbours are
    // the expected links.
    for (std::size_t r = 0; r < plan.records; ++r) groups[order_labels(plan, k, r)].push_back(r);
    for (const auto& [value, rs] : groups) {
      for (std::size_t i = 0; i < rs.size(); ++i) {
        const std::uint8_t* pair = c.slots[rs[i]].data() + pair_at;
        // The ends of a chain hold 0xFFFFFFFF. For key 1 of v6_fixed_4096, records 0, 5 and 10
        // share a label, so record 5 must point back to the address of 0 and on to that of 10,
        // while record 0 has no previous one.
        EXPECT_EQ(get_hl32(pair), i > 0 ? c.addresses[rs[i - 1]] : 0xFFFFFFFFu);
        EXPECT_EQ(get_hl32(pair + 4), i + 1 < rs.size() ? c.addresses[rs[i + 1]] : 0xFFFFFFFFu);
      }
    }
    pair_at += 8;
  }
}

// The plan name becomes the test name, so it must be unique and made of letters, digits and
// underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(plans, writer_round_trip, ::testing::ValuesIn(standard_plans()),
                         [](const auto& info) { return std::string(info.param.name); });

// Plans are taken by their index in standard_plans, 2 and 7, so adding or moving an entry before
// them changes what is checked here.
TEST(writer, variable_parts_span_pages_and_pat_groups) {
  // The plans above only matter if they reach what they are named for.
  const file_plan& spanning = standard_plans()[2];
  const file_definition def = make_definition(spanning);
  std::size_t longest = 0;
  for (const auto& r : make_records(spanning, def, 0, spanning.records)) {
    longest = std::max(longest, r.size() - def.record_length);
  }
  // More than two pages of 512 bytes. Record 3 is enough: (3 * 977 + 1) % 1501 = 1431 bytes, above
  // 1024.
  EXPECT_GT(longest, 2u * spanning.page_size);

  const file_plan& many = standard_plans()[7];
  const file_definition big = make_definition(many);
  std::vector<std::uint8_t> image;
  write_error err;
  ASSERT_TRUE(build_file(big, make_records(many, big, 0, many.records), &image, &err));
  // A PAT page of 512 bytes has room for 512 / 4 - 2 = 126 entries after its 8-byte header, so the
  // count at 0x26 must pass 252, what two of them can hold.
  EXPECT_GT(get_hl32(image.data() + 0x26), 2u * (many.page_size / 4 - 2));
}

// One mutation of a valid definition per case.
struct bad_definition {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*mutate)(file_definition&);
  int status;
};

// The starting point for each mutation and for several later tests. It must itself pass
// check_definition; otherwise a bad case could be refused for a reason that is not its own.
file_definition valid_definition() {
  file_definition def;
  def.version = 6;
  def.page_size = 512;
  def.record_length = 20;
  key_definition k;
  segment_definition s;
  s.position = 1;
  s.length = 4;
  s.flags = flag_extended;
  s.type = type_integer;
  k.segments.push_back(s);
  def.keys.push_back(k);
  return def;
}

// Values are picked so that one rule fails. 4608 is 9 * 512, so only the upper limit refuses it; a
// 4-byte segment at position 18 ends at 21 in a 20-byte record. Specifications take 30 bytes each
// from 0x110: eight end exactly at 512, while nine would need 542 bytes.
const bad_definition bad_definitions[] = {
    {"version 7", [](file_definition& d) { d.version = 7; }, 30},
    {"page size not a multiple of 512", [](file_definition& d) { d.page_size = 1000; }, 24},
    {"page size above 4096", [](file_definition& d) { d.page_size = 4608; }, 24},
    {"record length 3", [](file_definition& d) { d.record_length = 3; }, 28},
    {"slot larger than the page", [](file_definition& d) { d.record_length = 600; }, 28},
    {"segment past the record", [](file_definition& d) { d.keys[0].segments[0].position = 18; },
     27},
    {"segment at position 0", [](file_definition& d) { d.keys[0].segments[0].position = 0; }, 27},
    {"integer of 3 bytes", [](file_definition& d) { d.keys[0].segments[0].length = 3; }, 29},
    {"unknown type 12", [](file_definition& d) { d.keys[0].segments[0].type = 12; }, 29},
    {"segmented flag on the last segment",
     [](file_definition& d) { d.keys[0].segments[0].flags |= flag_segmented; }, 29},
    {"key without segments", [](file_definition& d) { d.keys[0].segments.clear(); }, 29},
    {"ACS flag without a table",
     [](file_definition& d) { d.keys[0].segments[0].flags |= flag_alternate; }, 48},
    {"two ACS in a 5.x file",
     [](file_definition& d) {
       d.version = 5;
       // No segment refers to a table here, so the number of tables alone must cause the refusal.
       d.acs.resize(2);
     },
     48},
    {"25 keys in a 5.x file",
     [](file_definition& d) {
       d.version = 5;
       // With 512-byte pages, 25 specifications would not fit anyway. At 4096 they do, which
       // leaves the 5.x limit on keys as the reason.
       d.page_size = 4096;
       d.keys.resize(25, d.keys[0]);
     },
     26},
    {"more segments than the control record holds",
     [](file_definition& d) { d.keys.resize(9, d.keys[0]); }, 26},
};

TEST(writer, refuses_bad_definitions) {
  write_error err;
  ASSERT_TRUE(check_definition(valid_definition(), &err)) << err.reason;
  // Each case gets a fresh definition and a fresh error, so neither a mutation nor a status
  // carries over to the next.
  for (const auto& c : bad_definitions) {
    file_definition def = valid_definition();
    c.mutate(def);
    write_error e;
    EXPECT_FALSE(check_definition(def, &e)) << c.name;
    EXPECT_EQ(e.status, c.status) << c.name << ": " << e.reason;
    EXPECT_FALSE(e.reason.empty()) << c.name;
  }
}

TEST(writer, refuses_records_naming_the_record) {
  file_definition def = valid_definition();
  // The value goes into the first 4 bytes, which are the whole key of valid_definition; n must
  // therefore be at least 4. The 'x' filler keeps the rest of the record from being zero.
  auto rec = [](int v, std::size_t n = 20) {
    record_bytes r(n, 'x');
    put_u32(r.data(), static_cast<std::uint32_t>(v));
    return r;
  };
  // Zero after the first 4 bytes. Version 5 then treats those bytes as an address: 2 is refused,
  // while -1, stored as 0xFFFFFFFF, is accepted. put_hl32 writes them in the word order that
  // addresses use.
  auto zero = [](int v) {
    record_bytes r(20, 0);
    put_hl32(r.data(), static_cast<std::uint32_t>(v));
    return r;
  };
  // Record numbers count from 1, and 0 goes with acceptance. In "first repeat named" the values
  // are 1, 2, 2, 1: both 1 and 2 repeat, but record 3 is the earliest repeat in load order, so a
  // check that reported in key order would wrongly name record 4.
  struct c {
    const char* name;
    bool variable;
    int version;
    std::uint16_t key_flags;
    std::vector<record_bytes> records;
    int status;
    std::size_t record;
  } cases[] = {
      {"fixed length too short", false, 6, 0, {rec(1), rec(2, 19)}, 22, 2},
      {"fixed length too long", false, 6, 0, {rec(1, 21)}, 22, 1},
      {"variable shorter than the fixed part", true, 6, 0, {rec(1, 25), rec(2, 19)}, 22, 2},
      {"unique key repeated", false, 6, 0, {rec(1), rec(2), rec(3), rec(2)}, 5, 4},
      {"first repeat named", false, 6, 0, {rec(1), rec(2), rec(2), rec(1)}, 5, 3},
      {"duplicates allowed", false, 6, flag_duplicates, {rec(1), rec(1)}, 0, 0},
      {"repeating duplicates allowed", false, 6, flag_repeating, {rec(1), rec(1)}, 0, 0},
      {"null keys are not indexed", false, 6, flag_null_all, {rec(0), rec(0)}, 0, 0},
      {"non-null keys still unique", false, 6, flag_null_all, {rec(0), rec(5), rec(5)}, 5, 3},
      {"5.x record zero after 4 bytes", false, 5, 0, {rec(1), zero(2)}, 41, 2},
      {"5.x record zero with a far address", false, 5, 0, {rec(1), zero(-1)}, 0, 0},
      {"6.x record zero after 4 bytes", false, 6, 0, {rec(1), zero(2)}, 0, 0},
  };
  for (const auto& t : cases) {
    file_definition d = def;
    d.variable = t.variable;
    d.version = t.version;
    // Flags are added to those of the valid definition, so a case with 0 keeps a unique key that
    // indexes every value.
    d.keys[0].segments[0].flags |= t.key_flags;
    write_error e;
    EXPECT_EQ(check_records(d, t.records, &e), t.status == 0) << t.name;
    EXPECT_EQ(e.status, t.status) << t.name << ": " << e.reason;
    EXPECT_EQ(e.record, t.record) << t.name;
  }
  // A repeated value also names the record that holds it first.
  write_error e;
  ASSERT_FALSE(check_records(def, {rec(1), rec(2), rec(3), rec(2)}, &e));
  EXPECT_EQ(e.earlier_record, 2u);
}

// Two equal records under flag_repeating are accepted but not linked. A linked key would add its
// 8-byte pair and make the slot 30 bytes instead of 22.
TEST(writer, repeating_duplicates_have_no_pointer_pair) {
  file_definition def = valid_definition();
  def.keys[0].segments[0].flags |= flag_repeating;
  std::vector<std::uint8_t> image;
  write_error e;
  ASSERT_TRUE(build_file(def, {record_bytes(20, 1), record_bytes(20, 1)}, &image, &e));
  EXPECT_EQ(get_u16(image.data() + 0x18), 22);  // 20 + usage count
  // Key specifications start at 0x110, and 0x12 within one is its pair offset; 0 means that there
  // is no pair.
  EXPECT_EQ(get_u16(image.data() + 0x110 + 0x12), 0);
}

TEST(writer, write_failure_leaves_no_file) {
  const fs::path dir = fs::path(QX_BUILD_DIR) / "writer_test_missing_dir";
  // A directory left by an earlier run would let the write succeed, so it is removed first. The
  // last check also requires that write_file does not create it.
  fs::remove_all(dir);
  write_error e;
  EXPECT_FALSE(write_file((dir / "x.dat").string(), valid_definition(), {}, &e));
  EXPECT_EQ(e.status, 25);
  EXPECT_FALSE(fs::exists(dir));
}

TEST(writer, writes_the_file_it_builds) {
  const fs::path path = fs::path(QX_BUILD_DIR) / "writer_test_written.dat";
  write_error e;
  const std::vector<record_bytes> records{record_bytes(20, 7)};
  ASSERT_TRUE(write_file(path.string(), valid_definition(), records, &e)) << e.reason;
  std::vector<std::uint8_t> image;
  // The image is built a second time rather than taken from write_file, so the test also needs
  // equal input to give equal bytes.
  ASSERT_TRUE(build_file(valid_definition(), records, &image, &e));
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, image);
  fs::remove(path);
}

// Against files written by real engines: the same definition gives the same key
// specifications (apart from the index root, which a data-only file lacks).
std::vector<std::uint8_t> sample(const char* name) {
  // A stream that fails to open yields no characters, so a missing sample comes back as an empty
  // vector, which callers must check before indexing into it.
  std::ifstream in(test_support::sample_path(name), std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

TEST(writer_against_samples, v5_variable_definition_and_records) {
  const std::vector<std::uint8_t> real = sample("v5-variable.dat");
  if (real.empty()) SAMPLES_ABSENT("sample files not found under " << QX_SHARED_DIR);
  // Record length 8, variable, page 512; key 0 at position 5, 2-byte integer with duplicates,
  // key 1 at position 7, unique; record i: DEADBEEF, i mod 64, i, then i bytes 0, 1, 2, ...
  file_definition def;
  def.version = 5;
  def.page_size = 512;
  def.record_length = 8;
  def.variable = true;
  for (std::uint16_t pos : {5, 7}) {
    segment_definition s;
    s.position = pos;
    s.length = 2;
    s.type = type_integer;
    // Only key 0 allows duplicates: its value is i mod 64, so each of 64 values occurs 16 times,
    // while key 1 holds i itself and stays unique.
    s.flags = flag_extended | (pos == 5 ? flag_duplicates : 0);
    def.keys.push_back({{s}});
  }
  std::vector<record_bytes> records;
  for (std::uint32_t i = 0; i < 1024; ++i) {
    record_bytes r(8 + i);
    put_u32(r.data(), 0xDEADBEEF);
    put_u16(r.data() + 4, static_cast<std::uint16_t>(i % 64));
    put_u16(r.data() + 6, static_cast<std::uint16_t>(i));
    for (std::uint32_t j = 0; j < i; ++j) r[8 + j] = static_cast<std::uint8_t>(j);
    records.push_back(r);
  }
  std::vector<std::uint8_t> image;
  write_error e;
  ASSERT_TRUE(build_file(def, records, &image, &e)) << e.reason;
  for (std::size_t at : {0x06, 0x07, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12, 0x13,  0x14,
                         0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x1D, 0x38, 0x106, 0x107}) {
    EXPECT_EQ(image[at], real[at]) << "FCR byte " << std::hex << at;
  }
  // Two specifications of 30 bytes. The loop starts at 4 and skips 30 to 33 because those are the
  // two index roots. The distinct-value counts are compared, 64 and 1024, so all the records must
  // be loaded before this can match.
  for (std::size_t at = 0x110 + 4; at < 0x110 + 60; ++at) {
    if (at == 0x110 + 30 || at == 0x110 + 31 || at == 0x110 + 32 || at == 0x110 + 33) continue;
    EXPECT_EQ(image[at], real[at]) << "specification byte " << std::hex << at;
  }
  writer_readback::contents c;
  std::string why;
  ASSERT_TRUE(writer_readback::read(image, &c, &why)) << why;
  EXPECT_EQ(c.records, records);
}

TEST(writer_against_samples, v6_fixed_acs_definition) {
  const std::vector<std::uint8_t> real = sample("v6-fixed-acs.dat");
  if (real.empty()) SAMPLES_ABSENT("sample files not found under " << QX_SHARED_DIR);
  const std::size_t P = 4096;
  const std::uint8_t* fcr = real.data() + P;  // the live copy
  const std::uint8_t* acs_page = real.data() + 4 * P;
  file_definition def;
  def.version = 6;
  def.page_size = 4096;
  def.record_length = 950;
  acs_table t;
  // Name and weights come from the sample's own page, so the test needs no knowledge of them. Only
  // 7 characters are taken; the writer has to supply the eighth byte as padding, and the page
  // comparison at the end covers it.
  t.name = std::string(reinterpret_cast<const char*>(acs_page + 7), 7);
  std::copy(acs_page + 0x0F, acs_page + 0x0F + 256, t.weights.begin());
  def.acs.push_back(t);
  auto seg = [](std::uint16_t pos, std::uint16_t flags) {
    segment_definition s;
    s.position = pos;
    s.length = 16;
    s.type = type_zstring;
    s.flags = flags;
    s.acs = 0;
    return s;
  };
  // 0x0130 and 0x0120 differ in the segmented bit, which is set on the first segment because
  // another follows, and clear on the last.
  def.keys.push_back({{seg(1, 0x0130), seg(17, 0x0120)}});
  def.keys.push_back({{seg(1, 0x0121)}});
  def.keys.push_back({{seg(17, 0x0121)}});
  std::vector<std::uint8_t> image;
  write_error e;
  ASSERT_TRUE(build_file(def, {}, &image, &e)) << e.reason;
  for (std::size_t at : {0x08, 0x09, 0x0A, 0x0B, 0x14, 0x15,  0x16,  0x17,  0x18,  0x19,  0x4A,
                         0x4B, 0x76, 0x77, 0x78, 0x79, 0xF10, 0xF11, 0xF12, 0xF13, 0xF14, 0xF15}) {
    EXPECT_EQ(image[at], fcr[at]) << "FCR byte " << std::hex << at;
  }
  // The control record repeats the name of the first ACS in these 8 bytes.
  for (std::size_t at = 0x3C; at < 0x44; ++at) EXPECT_EQ(image[at], fcr[at]) << std::hex << at;
  // Four specifications for three keys, as the first key has two segments. No records are loaded
  // here, so the distinct-value counts cannot agree with the sample and are left out along with
  // the roots.
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t i = 8; i < 30; ++i) {  // after the root and the distinct-value count
      const std::size_t at = 0x110 + 30 * s + i;
      EXPECT_EQ(image[at], fcr[at]) << "segment " << s << " byte " << std::hex << i;
    }
  }
  // The ACS page: same bytes after its page header.
  const std::uint8_t* ours = image.data() + 4 * P;
  EXPECT_EQ(get_pref_page(ours), 1u);
  EXPECT_EQ(get_pref_type(ours), 'A');
  for (std::size_t at = 4; at < 0x0F + 256; ++at) EXPECT_EQ(ours[at], acs_page[at]) << at;
}

}  // namespace
}  // namespace btrieve

namespace btrieve {
namespace {

TEST(writer_layout, several_acs_pages_and_their_segments) {
  file_definition def;
  def.page_size = 512;
  def.record_length = 8;
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) {
    acs_table t;
    t.name = name;
    // Filling a table with the first letter of its name lets a single weight tell later which
    // table a page holds.
    t.weights.fill(static_cast<std::uint8_t>(name[0]));
    def.acs.push_back(t);
  }
  // Key 0 uses the last table and key 1 the first, so a writer that confused key numbers with
  // table numbers would fail.
  for (int a : {2, 0}) {
    segment_definition s;
    // Position 5 for table 0 and 1 for table 2, so the two 4-byte keys fill the 8-byte record
    // without overlap.
    s.position = static_cast<std::uint16_t>(1 + 4 * (a == 0));
    s.length = 4;
    s.flags = flag_extended | flag_alternate | flag_numbered_acs;
    s.acs = a;
    def.keys.push_back({{s}});
  }
  std::vector<std::uint8_t> image;
  write_error e;
  ASSERT_TRUE(build_file(def, {record_bytes(8, 'x')}, &image, &e)) << e.reason;
  writer_readback::contents c;
  std::string why;
  ASSERT_TRUE(writer_readback::read(image, &c, &why)) << why;
  // Logical pages 1 to 3 are the ACS pages in order, the data page follows.
  for (std::size_t l = 1; l <= 3; ++l) EXPECT_EQ(c.pat_types[l], 'A') << l;
  EXPECT_EQ(c.pat_types[4], 'D');
  // The control record names the first table of the definition, not the one that the first key
  // uses.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.fcr + 0x3C), 8), "FIRST   ");
  const std::uint8_t* pat = image.data() + 2 * 512;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::uint8_t* spec = c.keys[k][0].raw.data();
    const std::size_t page = spec[0x19] << 16 | spec[0x1B] << 8 | spec[0x1A];
    // Table index plus one: table 2 is on logical page 3 and table 0 on page 1.
    const std::size_t want = k == 0 ? 3 : 1;
    EXPECT_EQ(page, want) << k;
    const std::uint8_t* acs = image.data() + get_pref_page(pat + 4 * page + 4) * 512;
    EXPECT_EQ(acs[0x0F], k == 0 ? 'T' : 'F');
  }
}

TEST(writer_layout, file_without_acs_has_no_acs_mark_on_page_1) {
  file_definition def = valid_definition();
  def.version = 5;
  std::vector<std::uint8_t> image;
  write_error e;
  ASSERT_TRUE(build_file(def, {record_bytes(20, 1)}, &image, &e));
  // The start of a 5.x ACS page: page number 1 with its high word first, a zero word, then 0xAC.
  // These are the bytes the round trip expects when a table is present, so a data page at page 1
  // must not begin with them.
  const std::uint8_t mark[] = {0, 0, 1, 0, 0, 0, 0xAC};
  EXPECT_NE(std::memcmp(image.data() + 512, mark, sizeof mark), 0);
  EXPECT_EQ(image[5] & 0x80, 0) << "page 0 must not look like a data page";
  EXPECT_NE(image[512 + 5] & 0x80, 0) << "page 1 is the data page";
}

TEST(writer_layout, null_records_stay_out_of_chains_and_counts) {
  file_definition def = valid_definition();
  // Both flags are needed: duplicates give the key a chain, and flag_null_all keeps an all-zero
  // value out of it.
  def.keys[0].segments[0].flags |= flag_duplicates | flag_null_all;
  auto rec = [](std::uint32_t v) {
    record_bytes r(20, 'x');
    put_u32(r.data(), v);
    return r;
  };
  std::vector<std::uint8_t> image;
  write_error e;
  // The null record lies between the two equal ones, so the chain has to step over it: record 1
  // links to record 3 and back.
  ASSERT_TRUE(build_file(def, {rec(7), rec(0), rec(7)}, &image, &e));
  writer_readback::contents c;
  std::string why;
  ASSERT_TRUE(writer_readback::read(image, &c, &why)) << why;
  const std::size_t pair = get_u16(c.keys[0][0].raw.data() + 0x12);
  EXPECT_EQ(get_hl32(c.keys[0][0].raw.data() + 4), 1u) << "one distinct indexed value";
  EXPECT_EQ(get_hl32(c.slots[0].data() + pair + 4), c.addresses[2]);
  EXPECT_EQ(get_hl32(c.slots[2].data() + pair), c.addresses[0]);
  // The null record still has room for the pair in its slot, and both halves must be marked as
  // none rather than left as zero, which would read as an address.
  EXPECT_TRUE(is_none(c.slots[1].data() + pair));
  EXPECT_TRUE(is_none(c.slots[1].data() + pair + 4));
}

}  // namespace
}  // namespace btrieve
