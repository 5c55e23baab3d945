// The engine reads what the writer wrote: every file of the table gives back its records in
// physical order, and along every key in the order the labels of its values give (ties in the
// order the records were written), through the record-manager entry.
#include <gtest/gtest.h>

#include <filesystem>

#include "btrieve/operation.h"
#include "btrieve/record_manager.h"
#include "btrieve/status.h"
#include "btrieve/writer.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/writer_fixture.h"

namespace btrieve {
namespace {

using namespace writer_fixture;
namespace fs = std::filesystem;

// Holds no state of its own: each plan of standard_plans() is run as a separate test, with the
// plan as its parameter.
class writer_engine : public ::testing::TestWithParam<file_plan> {};

TEST_P(writer_engine, reads_records_and_key_orders) {
  const file_plan& plan = GetParam();
  const file_definition def = make_definition(plan);
  // Starting at record 0 and making plan.records of them keeps a record's index here equal to the
  // index expected_order gives, since both take their labels from plan.records.
  const std::vector<record_bytes> records = make_records(plan, def, 0, plan.records);
  // The plan's name keeps the files of different plans apart in the shared build folder.
  const fs::path path = fs::path(QX_BUILD_DIR) / (std::string("writer_engine_") + plan.name);
  write_error werr;
  ASSERT_TRUE(write_file(path.string(), def, records, &werr)) << werr.reason;

  engine e;
  testing::engine_client c(e);
  ASSERT_EQ(c.open(path.string(), -2), 0) << e.last_error().reason;

  std::vector<record_bytes> stepped;
  // Any nonzero status ends the loop, so a walk that fails early shows up as missing records in
  // the comparison below. An empty plan must give no record at all.
  for (int s = c.call(op_step_first, 0); s == 0; s = c.call(op_step_next, 0)) {
    stepped.push_back(c.record);
    // Bounds the loop: a walk that goes round in circles fails here instead of running forever.
    ASSERT_LE(stepped.size(), records.size());
  }
  EXPECT_EQ(stepped, records);

  for (std::size_t k = 0; k < plan.keys.size(); ++k) {
    std::vector<record_bytes> along;
    // The status is declared outside the loop so that it can be checked afterwards: the path must
    // end with end of file, even for a plan without records, and not with some other error.
    int s = c.call(op_get_first, static_cast<int>(k));
    for (; s == 0; s = c.call(op_get_next, static_cast<int>(k))) {
      along.push_back(c.record);
      ASSERT_LE(along.size(), records.size());
    }
    EXPECT_EQ(s, status_end_of_file) << e.last_error().reason;
    std::vector<record_bytes> expected;
    // The order comes from labels, not from encoded key bytes. For a first segment with duplicates
    // and k = 1, records 0 to 4 have labels -1, 1, -2, 0, 2, so records 2, 7, 12 and so on come
    // first, then 0, 5, 10.
    for (std::size_t r : expected_order(plan, k)) expected.push_back(records[r]);
    EXPECT_EQ(along, expected) << "key " << k;
  }
  fs::remove(path);
}

// The plan names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(plans, writer_engine, ::testing::ValuesIn(standard_plans()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace btrieve

namespace btrieve {
namespace {

// Each byte weighs itself except the letters of one case, which take the weight of the other: with
// to_upper, 'a' weighs 0x41 while '_' stays 0x5F.
acs_table folding(const char* name, bool to_upper) {
  acs_table t;
  t.name = name;
  for (int i = 0; i < 256; ++i) t.weights[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) {
    if (to_upper) t.weights[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    if (!to_upper) t.weights[c] = static_cast<std::uint8_t>(c - 'A' + 'a');
  }
  return t;
}

// A two-byte string segment. The position counts from 1, and acs is an index into the definition's
// tables, or -1 for none.
segment_definition string_segment(std::uint16_t position, std::uint16_t flags, int acs) {
  segment_definition s;
  s.position = position;
  s.length = 2;
  s.type = type_string;
  s.flags = static_cast<std::uint16_t>(flag_extended | flags);
  s.acs = acs;
  return s;
}

// Gives the first four bytes of each record along a key, so records must be at least that long. A
// failed open is returned as a single entry, which puts its reason into the caller's failed
// comparison.
std::vector<std::string> along(engine& e, const std::string& path, int key) {
  testing::engine_client c(e);
  std::vector<std::string> out;
  if (c.open(path, -2) != 0) return {"open failed: " + e.last_error().reason};
  for (int s = c.call(op_get_first, key); s == 0; s = c.call(op_get_next, key)) {
    out.emplace_back(c.record.begin(), c.record.begin() + 4);
    if (out.size() > 100) break;
  }
  // The caller's engine outlives this client and may open the same file again for another key.
  c.call(op_close, 0);
  return out;
}

TEST(writer_engine_keys, several_collating_sequences_in_a_6x_file) {
  // '_' (0x5F) lies between the upper-case and the lower-case letters, so an upper-casing and
  // a lower-casing table order "a_" and "__" differently.
  file_definition def;
  def.page_size = 1024;
  def.record_length = 4;
  def.acs = {folding("UPPER", true), folding("LOWER", false)};
  def.keys.push_back(
      {{string_segment(1, flag_alternate | flag_numbered_acs | flag_duplicates, 0)}});
  def.keys.push_back(
      {{string_segment(3, flag_alternate | flag_numbered_acs | flag_duplicates, 1)}});
  // Both halves of a record are alike, so the two keys differ only in their table. Plain byte
  // order would be "Bx", "__", "ax", which matches neither expected order, so a table that is
  // ignored fails the test.
  const std::vector<record_bytes> records = {
      {'_', '_', '_', '_'}, {'a', 'x', 'a', 'x'}, {'B', 'x', 'B', 'x'}};
  const fs::path path = fs::path(QX_BUILD_DIR) / "writer_engine_two_acs.dat";
  write_error err;
  ASSERT_TRUE(write_file(path.string(), def, records, &err)) << err.reason;
  engine e;
  // UPPER: 'A' 0x41 < 'B' 0x42 < '_' 0x5F.  LOWER: '_' 0x5F < 'a' 0x61 < 'b' 0x62.
  EXPECT_EQ(along(e, path.string(), 0), (std::vector<std::string>{"axax", "BxBx", "____"}));
  EXPECT_EQ(along(e, path.string(), 1), (std::vector<std::string>{"____", "axax", "BxBx"}));
  fs::remove(path);
}

TEST(writer_engine_keys, null_keys_left_out_of_the_key_path_and_chain) {
  file_definition def;
  def.version = 5;
  def.page_size = 512;
  def.record_length = 4;
  // With a null value of a space, the record whose two key bytes are both spaces has a null key.
  // Duplicates are allowed because "bb" occurs twice.
  segment_definition s = string_segment(1, flag_duplicates | flag_null_all, -1);
  s.null_value = ' ';
  def.keys.push_back({{s}});
  const std::vector<record_bytes> records = {
      {'b', 'b', '1', '1'}, {' ', ' ', '2', '2'}, {'a', 'a', '3', '3'}, {'b', 'b', '4', '4'}};
  const fs::path path = fs::path(QX_BUILD_DIR) / "writer_engine_null.dat";
  write_error err;
  ASSERT_TRUE(write_file(path.string(), def, records, &err)) << err.reason;
  engine e;
  // Of four records three are on the path: "22" is left out although it was written between the
  // two "bb" records, which still follow each other in the order written.
  EXPECT_EQ(along(e, path.string(), 0), (std::vector<std::string>{"aa33", "bb11", "bb44"}));
  fs::remove(path);
}

}  // namespace
}  // namespace btrieve
