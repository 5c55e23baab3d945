// The file reader on the real sample files and on files written by the test fixture writer.
#include "btrieve/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "btrieve/bytes.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/btrieve/page_sources.h"
#include "tests/support/samples.h"
#include "tests/support/scratch_dir.h"

namespace btrieve {
namespace {

using test_support::sample_path;

// Copies each record into a vector of its own, in the order the walk hands them over. If the walk
// fails, the test is marked failed and the records read up to then are still returned.
std::vector<std::vector<std::uint8_t>> all_records(file& f) {
  std::vector<std::vector<std::uint8_t>> out;
  error err;
  const int s = f.for_each_record(
      [&](const std::uint8_t* data, std::size_t length) {
        out.emplace_back(data, data + length);
        return true;
      },
      &err);
  EXPECT_EQ(s, 0) << err.reason;
  return out;
}

// Every slot as (address, bytes), walked in one piece, or in parts joined in part order.
using slot_list = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// The callback gets no length, so each copy takes physical_record_length() bytes: the whole slot
// with its links and pointers, not just the record.
slot_list slots_in_one_walk(file& f) {
  slot_list out;
  error err;
  const std::size_t prl = f.physical_record_length();
  EXPECT_EQ(f.for_each_slot(
                [&](std::uint32_t address, const std::uint8_t* slot) {
                  out.emplace_back(address, std::vector<std::uint8_t>(slot, slot + prl));
                  return true;
                },
                &err),
            0)
      << err.reason;
  return out;
}

slot_list slots_in_parts(file& f, std::size_t parts) {
  // Sized before the walk starts, so callbacks for different parts write to different elements and
  // need no lock.
  std::vector<slot_list> collected(parts);
  error err;
  const std::size_t prl = f.physical_record_length();
  EXPECT_EQ(f.for_each_slot_in_parts(
                parts,
                [&](std::size_t part, std::uint32_t address, const std::uint8_t* slot) {
                  EXPECT_LT(part, parts);
                  collected[part].emplace_back(address,
                                               std::vector<std::uint8_t>(slot, slot + prl));
                },
                &err),
            0)
      << err.reason;
  slot_list out;
  // Joining by part number gives the order of one walk only if the parts cover the file in
  // ascending stretches, which the comparison in expect_parts_join_to_one_walk checks.
  for (const slot_list& c : collected) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Walking in parts at once gives the one walk's slots, whatever the number of parts (more parts
// than pages included), in both access modes.
void expect_parts_join_to_one_walk(const std::string& path) {
  // A failed ASSERT here leaves this helper only; the calling test goes on with its next
  // statement.
  for (page_access access : {page_access::streamed, page_access::cached}) {
    error err;
    auto f = file::open(path, &err, access);
    ASSERT_NE(f, nullptr) << err.reason;
    const slot_list one = slots_in_one_walk(*f);
    // The walk must give one slot for each record counted in the header, so deleted slots may not
    // reach the callback.
    ASSERT_EQ(one.size(), f->definition().record_count);
    for (std::size_t parts : {1, 2, 3, 4, 7, 5000}) {
      EXPECT_EQ(slots_in_parts(*f, parts), one) << parts << " parts";
    }
  }
}

// The figures expected of one sample file: the first six come from its header, and the record
// count is also checked by reading the records.
struct sample_facts {
  const char* name;
  int version;
  int page_size;
  int record_length;
  // Length of a whole slot. By the sum in make_layout of the fixture writer, v6-variable.dat has 2
  // + 448 + 4 = 454: usage count, fixed part and variable pointer.
  int physical_length;
  std::uint32_t records;
  bool variable;
  // Counts keys, not segments: v6-multi-acs.dat has 3 keys, the second of them with two segments.
  std::size_t keys;
};

// The figures of the samples' README.
const sample_facts samples[] = {
    {"v5-fixed-512.dat", 5, 512, 74, 90, 4, false, 4},
    {"v5-variable.dat", 5, 512, 8, 20, 1024, true, 2},
    {"v6-fixed-acs.dat", 6, 4096, 950, 968, 73, false, 3},
    {"v6-multi-acs.dat", 6, 4096, 128, 142, 0, true, 3},
    {"v6-variable.dat", 6, 4096, 448, 454, 46, true, 1},
    {"v6-large.dat", 6, 4096, 400, 402, 7639, false, 1},
};

TEST(file_samples, definitions_and_record_counts) {
  for (const auto& facts : samples) {
    SCOPED_TRACE(facts.name);
    REQUIRE_SAMPLE(facts.name);
    for (page_access access : {page_access::streamed, page_access::cached}) {
      error err;
      auto f = file::open(sample_path(facts.name), &err, access);
      ASSERT_NE(f, nullptr) << err.status << " " << err.reason;
      const auto& d = f->definition();
      EXPECT_EQ(d.version, facts.version);
      EXPECT_EQ(d.page_size, facts.page_size);
      EXPECT_EQ(d.record_length, facts.record_length);
      EXPECT_EQ(f->physical_record_length(), facts.physical_length);
      EXPECT_EQ(d.record_count, facts.records);
      EXPECT_EQ(d.variable, facts.variable);
      EXPECT_EQ(d.keys.size(), facts.keys);
      EXPECT_EQ(all_records(*f).size(), facts.records);
    }
    expect_parts_join_to_one_walk(sample_path(facts.name));
  }
}

TEST(file_samples, v5_variable_records_hold_their_known_content) {
  REQUIRE_SAMPLE("v5-variable.dat");
  error err;
  auto f = file::open(sample_path("v5-variable.dat"), &err);
  ASSERT_NE(f, nullptr) << err.reason;
  const auto records = all_records(*f);
  ASSERT_EQ(records.size(), 1024u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Record i has 8 fixed bytes and then i bytes that count up from 0. Record 300, for example,
    // holds the four marker bytes, 44 (300 % 64), 0, 0x2C, 0x01 and 300 more bytes, which start
    // again at 0 after 255. Record 0 has no tail.
    std::vector<std::uint8_t> expected = {0xEF, 0xBE, 0xAD, 0xDE};
    expected.push_back(static_cast<std::uint8_t>(i % 64));
    expected.push_back(0);
    expected.push_back(static_cast<std::uint8_t>(i & 0xFF));
    expected.push_back(static_cast<std::uint8_t>(i >> 8));
    for (std::size_t j = 0; j < i; ++j) expected.push_back(static_cast<std::uint8_t>(j));
    ASSERT_EQ(records[i], expected) << "record " << i;
  }
}

TEST(file_samples, v6_variable_record_lengths) {
  REQUIRE_SAMPLE("v6-variable.dat");
  error err;
  auto f = file::open(sample_path("v6-variable.dat"), &err);
  ASSERT_NE(f, nullptr) << err.reason;
  std::map<std::size_t, int> lengths;
  // Counts how many records have each length.
  for (const auto& r : all_records(*f)) ++lengths[r.size()];
  // The counts add up to the sample's 46 records. The 14 of length 448 have the fixed part alone;
  // the others carry a tail.
  const std::map<std::size_t, int> expected = {{448, 14}, {450, 25}, {702, 1}, {828, 2},
                                               {1080, 2}, {1962, 1}, {2214, 1}};
  EXPECT_EQ(lengths, expected);
}

TEST(file_samples, key_segments_of_the_multi_acs_sample) {
  REQUIRE_SAMPLE("v6-multi-acs.dat");
  error err;
  auto f = file::open(sample_path("v6-multi-acs.dat"), &err);
  ASSERT_NE(f, nullptr) << err.reason;
  const auto& d = f->definition();
  ASSERT_EQ(d.keys.size(), 3u);
  ASSERT_EQ(d.keys[1].segments.size(), 2u);
  EXPECT_EQ(d.keys[0].segments[0].position, 3);
  EXPECT_EQ(d.keys[0].segments[0].flags, 0x0521);
  EXPECT_EQ(d.keys[1].segments[1].position, 25);
  EXPECT_EQ(d.keys[1].segments[1].type, type_float);
  EXPECT_EQ(d.keys[2].segments[0].position, 31);
  // acs indexes d.acs and is negative when a segment has no table, so it is checked with ASSERT
  // before it is used below.
  ASSERT_GE(d.keys[0].segments[0].acs, 0);
  ASSERT_GE(d.keys[2].segments[0].acs, 0);
  EXPECT_EQ(d.acs[d.keys[0].segments[0].acs].name, "ALLCAPS");
  EXPECT_EQ(d.acs[d.keys[2].segments[0].acs].name, "LOWER");
  // LOWER weighs 'A' as 'a'. Keys 0 and 2 must each lead to their own table, not both to the first
  // one.
  EXPECT_EQ(d.acs[d.keys[2].segments[0].acs].weights['A'], 'a');
}

TEST(file, missing_file_is_status_12) {
  error err;
  // Open reports failure by a null result and puts the status into err.
  EXPECT_EQ(file::open(std::string(QX_BUILD_DIR) + "/no/such/file.dat", &err), nullptr);
  EXPECT_EQ(err.status, 12);
}

// Fixture files: records (fixed and variable, some deleted) come back in physical order.
class file_fixture : public ::testing::TestWithParam<int> {};

TEST_P(file_fixture, records_and_deleted_slots) {
  testing::fixture fx;
  fx.definition.version = GetParam();
  fx.definition.page_size = 512;
  fx.definition.record_length = 12;
  fx.definition.variable = true;
  fx.definition.keys = {testing::key({testing::segment(1, 4, type_integer, flag_duplicates)})};
  fx.fragment_limit = 100;
  std::vector<std::vector<std::uint8_t>> expected;
  for (int i = 0; i < 120; ++i) {
    testing::fixture_record r;
    r.bytes.assign(12, 0);
    put_u32(r.bytes.data(), static_cast<std::uint32_t>(i % 7));
    for (int j = 4; j < 12; ++j) r.bytes[j] = static_cast<std::uint8_t>(0x40 + i);
    // A few long records reach over several fragments and pages.
    const int extra = i % 10 == 3 ? 1300 : i % 3;
    for (int j = 0; j < extra; ++j) r.bytes.push_back(static_cast<std::uint8_t>(i + j));
    r.deleted = i % 11 == 5;
    if (!r.deleted) expected.push_back(r.bytes);
    fx.records.push_back(r);
  }
  const std::string path = test_support::test_scratch() / "fixture.dat";
  ASSERT_TRUE(testing::write_fixture(path, fx));
  error err;
  auto f = file::open(path, &err);
  ASSERT_NE(f, nullptr) << err.reason;
  EXPECT_EQ(f->definition().record_count, expected.size());
  EXPECT_EQ(all_records(*f), expected);
  expect_parts_join_to_one_walk(path);
}

INSTANTIATE_TEST_SUITE_P(versions, file_fixture, ::testing::Values(5, 6));

// A 6.x file of more logical pages than one PAT page maps (126 with 512-byte pages): the second
// pair of PAT pages sits at physical pages 130 and 131.
// 1200 records of 100 bytes, 4 slots to a 512-byte page: 300 data pages, three groups.
testing::fixture several_tables_fixture() {
  testing::fixture fx;
  fx.definition.version = 6;
  fx.definition.page_size = 512;
  fx.definition.record_length = 100;
  fx.definition.keys = {testing::key({testing::segment(1, 4, type_unsigned_binary)})};
  for (std::uint32_t i = 0; i < 1200; ++i) {
    std::vector<std::uint8_t> r(100, static_cast<std::uint8_t>(i));
    put_u32(r.data(), 5000 - i);
    fx.records.push_back({r, false});
  }
  return fx;
}

TEST(file_fixture_large, several_page_allocation_tables) {
  const testing::fixture fx = several_tables_fixture();
  std::vector<std::vector<std::uint8_t>> expected;
  for (const testing::fixture_record& r : fx.records) expected.push_back(r.bytes);
  const std::string path = test_support::test_scratch() / "large.dat";
  ASSERT_TRUE(testing::write_fixture(path, fx));
  error err;
  auto f = file::open(path, &err);
  ASSERT_NE(f, nullptr) << err.reason;
  EXPECT_GT(f->page_count(), 2u * 126u);
  EXPECT_EQ(all_records(*f), expected);
  expect_parts_join_to_one_walk(path);
}

// What a file's open asks of its source: each read (offset, length, while reads were said to be
// scattered), and each change of that.
struct asked_of_source {
  struct read {
    std::uint64_t offset;
    std::size_t length;
    bool scattered;
  };
  std::vector<read> reads;
  std::vector<bool> scattered_calls;
  bool scattered = false;
};

class recording_pages : public page_source {
 public:
  recording_pages(std::unique_ptr<page_source> inner, asked_of_source& asked)
      : inner_(std::move(inner)), asked_(asked) {}
  int read(std::uint8_t* target, std::size_t length, std::uint64_t offset,
           std::size_t* got) override {
    asked_.reads.push_back({offset, length, asked_.scattered});
    return inner_->read(target, length, offset, got);
  }
  int identity(file_identity* now) override { return inner_->identity(now); }
  std::unique_ptr<page_source> another() override { return nullptr; }
  void read_scattered(bool scattered) override {
    asked_.scattered = scattered;
    asked_.scattered_calls.push_back(scattered);
  }

 private:
  std::unique_ptr<page_source> inner_;
  asked_of_source& asked_;
};

// The pairs of PAT pages lie one group of pages apart through the file: the open reads each page
// of them alone, with the source told that the reads are scattered (nothing read ahead), and once
// open the file's walk reads runs of pages again.
TEST(file_fixture_large, the_open_reads_the_page_allocation_tables_alone) {
  const testing::fixture fx = several_tables_fixture();
  const std::string path = test_support::test_scratch() / "tables.dat";
  ASSERT_TRUE(testing::write_fixture(path, fx));
  asked_of_source asked;
  error err;
  auto f = file::open(
      std::make_unique<recording_pages>(testing::memory_file::copy_of(path)->pages(), asked), path,
      &err);
  ASSERT_NE(f, nullptr) << err.reason;
  ASSERT_EQ(asked.scattered_calls, (std::vector<bool>{true, false}));
  std::set<std::uint64_t> tables;
  for (const asked_of_source::read& r : asked.reads) {
    if (!r.scattered) continue;
    EXPECT_EQ(r.length, 512u) << "at " << r.offset;
    tables.insert(r.offset / 512);
  }
  // Each group's pair, 128 pages apart: 130 and 131, 258 and 259 (2 and 3 came with the pages
  // of the control record, read before).
  EXPECT_EQ(tables, (std::set<std::uint64_t>{130, 131, 258, 259}));
  const std::size_t at_open = asked.reads.size();
  EXPECT_EQ(all_records(*f).size(), 1200u);
  bool run_read = false;
  for (std::size_t i = at_open; i < asked.reads.size(); ++i) {
    EXPECT_FALSE(asked.reads[i].scattered);
    if (asked.reads[i].length > 512) run_read = true;
  }
  EXPECT_TRUE(run_read) << "the walk reads runs of pages";
}

}  // namespace
}  // namespace btrieve
