// The engine's operations and statuses on files written by the fixture writer: null keys,
// duplicate chains, deleted records, alternate collating sequences, several open files,
// positions, and the answers to calls it must refuse.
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

std::string fixture_path(const std::string& name) {
  return test_support::test_scratch() / (name + ".dat");
}

// Record of 16 bytes: id (1 byte), 0, AA AA, a 6-byte name (zstring) at 5, a 2-byte number at
// 11, then 55.
bytes make_record(int id, const std::string& name, int number) {
  // Filling with 0x55 first leaves bytes 12 to 15 as recognisable padding. Key positions in these
  // tests count from 1, so a segment at 5 starts at index 4 and one at 11 starts at index 10.
  bytes r(16, 0x55);
  r[0] = static_cast<std::uint8_t>(id);
  r[1] = 0;
  r[2] = r[3] = 0xAA;
  std::fill(r.begin() + 4, r.begin() + 10, 0);
  // At most six bytes are copied, so a longer name cannot run into the number. A name of exactly
  // six characters fills the field and has no terminating zero.
  std::memcpy(r.data() + 4, name.data(), std::min<std::size_t>(name.size(), 6));
  put_u16(r.data() + 10, static_cast<std::uint16_t>(number));
  return r;
}

// Returns the ids along one key path, in either direction. Every call passes the same key number,
// because a Get Next on a path other than the current one is refused with status 7.
std::vector<int> walk(engine_client& c, int key, bool backward = false) {
  std::vector<int> ids;
  int s = c.call(backward ? op_get_last : op_get_first, key);
  while (s == 0) {
    ids.push_back(c.record[0]);
    s = c.call(backward ? op_get_previous : op_get_next, key);
  }
  // The loop stops on any nonzero status. This check tells the end of the path, status 9, from an
  // error that cut the walk short. It is an EXPECT because an ASSERT cannot be used in a function
  // that returns a value.
  EXPECT_EQ(s, 9);
  return ids;
}

// Returns the ids in physical order, independent of any key, so a test can compare what is stored
// with what a key path shows.
std::vector<int> steps(engine_client& c) {
  std::vector<int> ids;
  int s = c.call(op_step_first, 0);
  while (s == 0) {
    ids.push_back(c.record[0]);
    s = c.call(op_step_next, 0);
  }
  EXPECT_EQ(s, 9);
  return ids;
}

// The parameter is the file format version, 5 or 6. Every expectation in these tests must hold for
// both.
class engine_versions : public ::testing::TestWithParam<int> {
 protected:
  // Supplies the settings the tests share. Each test must add its own keys and records before
  // writing the fixture.
  testing::fixture base() {
    testing::fixture fx;
    fx.definition.version = GetParam();
    fx.definition.page_size = 512;
    fx.definition.record_length = 16;
    return fx;
  }
  // Puts the version into the file name, so the runs for the two versions do not write to the same
  // name.
  std::string suffix() { return "_" + std::to_string(GetParam()); }
};

TEST_P(engine_versions, null_keys_are_left_off_their_path_but_stepped) {
  testing::fixture fx = base();
  // Key 0: name, null when all blanks (flag_null_all, null value ' ').
  // Key 1: name and number, null when any segment is all zero (flag_null_any).
  fx.definition.keys = {
      testing::key({testing::segment(5, 6, type_string, flag_null_all, -1, ' ')}),
      testing::key({testing::segment(5, 6, type_string, flag_null_any | flag_duplicates),
                    testing::segment(11, 2, type_unsigned_binary, flag_null_any)})};
  // An empty name would leave six zero bytes, which is not the null value of key 0 and would be
  // null on key 1. Overwriting them with blanks makes the record null on key 0 and keeps it on key
  // 1.
  auto blank = make_record(1, "", 5);
  std::fill(blank.begin() + 4, blank.begin() + 10, ' ');
  fx.records = {
      {make_record(2, "bob", 0), false}, {blank, false}, {make_record(3, "al", 7), false}};
  const std::string path = fixture_path("null" + suffix());
  ASSERT_TRUE(testing::write_fixture(path, fx));
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path), 0) << e.last_error().reason;
  EXPECT_EQ(walk(c, 0), (std::vector<int>{3, 2}));   // the all-blank name is not on key 0
  // Record 1 comes first because a blank, 0x20, sorts before the "a" of "al".
  EXPECT_EQ(walk(c, 1), (std::vector<int>{1, 3}));   // number 0 is a null segment
  EXPECT_EQ(steps(c), (std::vector<int>{2, 1, 3}));  // Step returns all three
}

// The numbers in fx.chains are zero-based indexes into fx.records: {3, 0, 2} links ids 4, 1 and 3,
// and {1} is the lone "other". As "other" sorts before "same", the forward walk is 2, 4, 1, 3 and
// the backward walk is its exact reverse, through the chain as well.
TEST_P(engine_versions, duplicates_follow_their_chain_not_physical_order) {
  testing::fixture fx = base();
  fx.definition.keys = {testing::key({testing::segment(5, 6, type_zstring, flag_duplicates)})};
  fx.records = {{make_record(1, "same", 1), false},
                {make_record(2, "other", 2), false},
                {make_record(3, "same", 3), false},
                {make_record(4, "same", 4), false}};
  // As after a reused slot: the chain runs 4, 1, 3 although 1 comes first physically.
  fx.chains = {{{3, 0, 2}, {1}}};
  const std::string path = fixture_path("chain" + suffix());
  ASSERT_TRUE(testing::write_fixture(path, fx));
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path), 0) << e.last_error().reason;
  EXPECT_EQ(walk(c, 0), (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(walk(c, 0, true), (std::vector<int>{3, 1, 4, 2}));
  c.set_key("same", 5);
  ASSERT_EQ(c.call(op_get_equal, 0), 0);
  EXPECT_EQ(c.record[0], 4);  // Get Equal: the first of the chain
}

TEST_P(engine_versions, broken_duplicate_chain_is_status_2) {
  testing::fixture fx = base();
  fx.definition.keys = {testing::key({testing::segment(5, 6, type_zstring, flag_duplicates)})};
  fx.records = {{make_record(1, "same", 1), false},
                {make_record(2, "same", 2), false},
                {make_record(3, "same", 3), false}};
  // Records 0 and 1 are linked and record 2 stands alone, although all three hold "same".
  fx.chains = {{{0, 1}, {2}}};  // two chains for one value: the value's records are not one chain
  const std::string path = fixture_path("broken_chain" + suffix());
  ASSERT_TRUE(testing::write_fixture(path, fx));
  engine e;
  engine_client c(e);
  // Open succeeds despite the broken chain; the damage is reported by the first Get that needs the
  // key path.
  ASSERT_EQ(c.open(path), 0);
  EXPECT_EQ(c.call(op_get_first, 0), 2);
  EXPECT_NE(e.last_error().reason.find("duplicate chain"), std::string::npos);
  EXPECT_EQ(c.call(op_step_first, 0), 0);  // the records themselves are still readable
}

TEST_P(engine_versions, deleted_records_are_not_returned) {
  testing::fixture fx = base();
  fx.definition.keys = {testing::key({testing::segment(11, 2, type_integer)})};
  // Multiples of 7 are written as deleted: 7, 14, 21, 28 and 35, leaving 35 live records. The key
  // value 100 - i falls as the id rises, so key order is the reverse of physical order and the two
  // walks cannot be confused.
  for (int i = 1; i <= 40; ++i) fx.records.push_back({make_record(i, "n", 100 - i), i % 7 == 0});
  const std::string path = fixture_path("deleted" + suffix());
  ASSERT_TRUE(testing::write_fixture(path, fx));
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path), 0) << e.last_error().reason;
  std::vector<int> physical, by_key;
  for (int i = 1; i <= 40; ++i) {
    if (i % 7 != 0) physical.push_back(i);
  }
  by_key.assign(physical.rbegin(), physical.rend());
  EXPECT_EQ(steps(c), physical);
  EXPECT_EQ(walk(c, 0), by_key);
  // Step Previous from the last record walks back.
  ASSERT_EQ(c.call(op_step_last, 0), 0);
  EXPECT_EQ(c.record[0], 40);
  ASSERT_EQ(c.call(op_step_previous, 0), 0);
  EXPECT_EQ(c.record[0], 39);
  // Record 36 sits after the deleted 35: Step Previous from 36 gives 34.
  c.set_key(std::vector<std::uint8_t>{static_cast<std::uint8_t>(100 - 36), 0}.data(), 2);
  // Get Equal also sets the physical position, which is what lets a Step Previous follow a keyed
  // Get.
  ASSERT_EQ(c.call(op_get_equal, 0), 0);
  ASSERT_EQ(c.record[0], 36);
  ASSERT_EQ(c.call(op_step_previous, 0), 0);
  EXPECT_EQ(c.record[0], 34);
}

TEST_P(engine_versions, alternate_collating_sequence_orders_and_matches) {
  testing::fixture fx = base();
  acs_table reverse;  // letters in reverse order, upper and lower case together
  reverse.name = "REVERSE";
  // Start from the identity so that bytes other than letters, the terminating zero among them,
  // keep their own weight.
  for (int i = 0; i < 256; ++i) reverse.weights[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 26; ++i) {
    // Both cases of a letter share one weight: "a" and "A" give "Z", "b" and "B" give "Y", and "z"
    // and "Z" give "A".
    reverse.weights['a' + i] = static_cast<std::uint8_t>('Z' - i);
    reverse.weights['A' + i] = static_cast<std::uint8_t>('Z' - i);
  }
  fx.definition.acs = {reverse};
  fx.definition.keys = {testing::key({testing::segment(5, 6, type_zstring, 0, 0)})};
  fx.records = {{make_record(1, "alpha", 0), false},
                {make_record(2, "Zeta", 0), false},
                {make_record(3, "mu", 0), false}};
  const std::string path = fixture_path("acs" + suffix());
  ASSERT_TRUE(testing::write_fixture(path, fx));
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path), 0) << e.last_error().reason;
  // The first letters weigh "A" for Zeta, "N" for mu and "Z" for alpha, hence 2, 3, 1.
  EXPECT_EQ(walk(c, 0), (std::vector<int>{2, 3, 1}));
  c.set_key("ZETA", 5);
  ASSERT_EQ(c.call(op_get_equal, 0), 0);
  EXPECT_EQ(c.record[0], 2);
  // Stat returns the ACS after the specifications when there is room.
  ASSERT_EQ(c.call(op_stat, 0), 0);
  // 16 bytes of file specification, 16 for the single key segment, then 265 for the ACS: a
  // signature byte at 32, an eight-byte name at 33 and 256 weights from 41.
  ASSERT_EQ(c.record.size(), 16u + 16u + 265u);
  EXPECT_EQ(c.record[32], 0xAC);
  EXPECT_EQ(std::string(c.record.begin() + 33, c.record.begin() + 40), "REVERSE");
  EXPECT_EQ(c.record[41 + 'b'], 'Y');
}

TEST_P(engine_versions, case_insensitive_get_equal) {
  testing::fixture fx = base();
  fx.definition.keys = {testing::key({testing::segment(5, 6, type_zstring, flag_numbered_acs)})};
  fx.records = {{make_record(1, "Sysop", 0), false}, {make_record(2, "guest", 0), false}};
  const std::string path = fixture_path("nocase" + suffix());
  ASSERT_TRUE(testing::write_fixture(path, fx));
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path), 0);
  c.set_key("SYSOP", 6);
  ASSERT_EQ(c.call(op_get_equal, 0), 0);
  EXPECT_EQ(c.record[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.key)), "Sysop");  // the record's own key
  // Plain byte order would put "Sysop" first, since "S" is 0x53 and "g" is 0x67. Getting guest
  // first shows that the path is ordered without regard to case, not just the lookup.
  EXPECT_EQ(walk(c, 0), (std::vector<int>{2, 1}));
}

INSTANTIATE_TEST_SUITE_P(versions, engine_versions, ::testing::Values(5, 6));

// One version 6 file of 30 records whose two keys order them differently. Key 0 sorts names as
// text: r1, r10, r11 and so on, with r2 after r19. Key 1 holds 31 - i, so its path runs from
// record 30 down to record 1.
class engine_calls : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::fixture fx;
    fx.definition.version = 6;
    fx.definition.page_size = 512;
    fx.definition.record_length = 16;
    fx.definition.variable = true;
    fx.definition.keys = {testing::key({testing::segment(5, 6, type_zstring)}),
                          testing::key({testing::segment(11, 2, type_integer)})};
    for (int i = 1; i <= 30; ++i) {
      bytes r = make_record(i, "r" + std::to_string(i), 31 - i);
      // Record i has a tail of 10 * i bytes that count up from 0, so its full length is 16 + 10 *
      // i and a byte's value tells its place in the tail.
      for (int j = 0; j < i * 10; ++j) r.push_back(static_cast<std::uint8_t>(j));
      fx.records.push_back({r, false});
    }
    path_ = fixture_path("calls");
    ASSERT_TRUE(testing::write_fixture(path_, fx));
  }
  std::string path_;
};

TEST_F(engine_calls, position_and_direct_continue_along_the_key) {
  engine e;
  engine_client c(e);
  ASSERT_EQ(c.open(path_), 0);
  ASSERT_EQ(c.call(op_get_first_key_only, 1), 0);  // key 1: record 30 (number 1)
  EXPECT_EQ(get_u16(c.key), 1);
  // A key-only Get returns no record but still sets the position, so its address can be asked for.
  const std::uint32_t at = c.position();
  ASSERT_EQ(c.direct(at, 1), 0);
  EXPECT_EQ(c.record[0], 30);
  EXPECT_EQ(c.record.size(), 16u + 300u);
  ASSERT_EQ(c.call(op_get_next_key_only, 1), 0);  // Get Next, key only
  EXPECT_EQ(get_u16(c.key), 2);
  // Get Direct of record 10 on key 1 makes Next continue from it: number 21, then 22.
  ASSERT_EQ(c.call(op_step_first, 0), 0);
  for (int i = 1; i < 10; ++i) ASSERT_EQ(c.call(op_step_next, 0), 0);
  EXPECT_EQ(c.record[0], 10);
  const std::uint32_t tenth = c.position();
  // Moves to another record and another key path, so that the following Get Direct alone must
  // restore both.
  ASSERT_EQ(c.call(op_get_first, 0), 0);
  ASSERT_EQ(c.direct(tenth, 1), 0);
  ASSERT_EQ(c.call(op_get_next, 1), 0);
  EXPECT_EQ(get_u16(c.record.data() + 10), 22);
  // One byte past a record's address is not a record, and neither is an address far beyond the
  // file; both give 43. A valid address with a key number the file does not have gives 6.
  EXPECT_EQ(c.direct(tenth + 1, 1), 43);
  EXPECT_EQ(c.direct(0xFFFFFF00u, 0), 43);
  EXPECT_EQ(c.direct(tenth, 2), 6);
}

TEST_F(engine_calls, short_buffers_and_positioning_statuses) {
  engine e;
  engine_client c(e);
  EXPECT_EQ(c.call(op_get_first, 0), 3);  // nothing open in the block
  ASSERT_EQ(c.open(path_), 0);
  EXPECT_EQ(c.call(op_get_next, 0), 8);  // no current record
  EXPECT_EQ(c.call(op_get_position, 0), 8);
  EXPECT_EQ(c.call(op_get_first, 5), 6);
  ASSERT_EQ(c.call(op_get_first, 0), 0);
  EXPECT_EQ(c.call(op_get_next, 1), 7);  // another key path
  // The longest record (30: 16 + 300 bytes) into a 100-byte buffer: 22 with the first 100.
  ASSERT_EQ(c.call(op_get_last, 1), 0);
  EXPECT_EQ(c.record[0], 1);
  ASSERT_EQ(c.call(op_get_first, 1), 0);
  // The engine writes the returned size back into the length, and the client cuts its record to
  // that, so a truncated read shows exactly 100 bytes.
  EXPECT_EQ(c.call(op_get_first, 1, 100), 22);
  ASSERT_EQ(c.record.size(), 100u);
  EXPECT_EQ(c.record[0], 30);
  // Index 99 lies 83 bytes into the tail, after the 16 fixed bytes, so it holds 83.
  EXPECT_EQ(c.record[99], 83);
  std::uint16_t length = 255;
  std::uint8_t data[255];
  std::uint8_t small_key[2];
  // Calls the engine directly because the client states a key buffer of 255 bytes. Key 0 is 6
  // bytes long and cannot fit in 2, which gives 21.
  EXPECT_EQ(e.call(op_get_first, c.block, data, &length, small_key, 2, 0), 21);
  EXPECT_EQ(c.call(op_get_greater_or_equal, 0, 0), 22);  // "" into a zero-byte buffer
  // Stat into a buffer too short for the segment specifications.
  EXPECT_EQ(c.call(op_stat, 0, 20), 22);
  // 48 bytes is the exact need: 16 for the file and 16 for each of the two segments.
  ASSERT_EQ(c.call(op_stat, 0, 48), 0);
  // The record length in the reply is that of the fixed part, 16, whatever the length of the
  // tails.
  EXPECT_EQ(get_u16(c.record.data()), 16);
  EXPECT_EQ(get_u16(c.record.data() + 4), 2);
  EXPECT_EQ(get_u32(c.record.data() + 6), 30u);
  // Bit 0 of the file flags marks variable-length records.
  EXPECT_EQ(get_u16(c.record.data() + 10) & 1, 1);
  EXPECT_EQ(get_u16(c.record.data() + 16 + 2), 6);
  EXPECT_EQ(get_u16(c.record.data() + 32), 11);
  // Writes and unknown codes.
  EXPECT_EQ(c.call(op_insert, 0), 46);
  EXPECT_EQ(c.call(op_update, 0), 46);
  EXPECT_EQ(c.call(op_delete, 0), 46);
  EXPECT_EQ(c.call(op_create, 0), 41);
  EXPECT_EQ(c.call(99, 0), 1);
  EXPECT_EQ(c.call(op_close, 0), 0);
  // The first close released the block, so a second finds no open file, as before any open.
  EXPECT_EQ(c.call(op_close, 0), 3);
}

TEST_F(engine_calls, open_modes_and_names) {
  engine e;
  engine_client c(e);
  EXPECT_EQ(c.open(path_, -1), 46);
  EXPECT_EQ(c.open(path_, -3), 46);
  EXPECT_EQ(c.open(""), 11);
  EXPECT_EQ(c.open(path_ + ".missing"), 12);
  EXPECT_EQ(c.open(QX_SOURCE_DIR "/CMakeLists.txt"), 30);
  // The failed opens above used the same position block, and it must still be usable afterwards.
  EXPECT_EQ(c.open(path_, -2), 0);
}

// Two position blocks on the same path must not disturb each other. Client a moves on key 0 while
// b moves on key 1, with their calls interleaved, and b must carry on after a is closed.
TEST_F(engine_calls, several_files_and_paths_keep_their_own_positions) {
  engine e;
  engine_client a(e), b(e);
  ASSERT_EQ(a.open(path_), 0);
  ASSERT_EQ(b.open(path_), 0);
  ASSERT_EQ(a.call(op_get_first, 0), 0);
  ASSERT_EQ(b.call(op_get_last, 1), 0);
  ASSERT_EQ(a.call(op_get_next, 0), 0);
  ASSERT_EQ(b.call(op_get_previous, 1), 0);
  // Names compare as text, so r10 follows r1 directly.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.record.data() + 4)), "r10");
  EXPECT_EQ(get_u16(b.record.data() + 10), 29);
  // The same path opened twice counts as two open files.
  EXPECT_EQ(e.open_files(), 2u);
  ASSERT_EQ(a.call(op_close, 0), 0);
  ASSERT_EQ(b.call(op_get_next, 1), 0);
  // b stood on 29 before a was closed, so the next value is 30.
  EXPECT_EQ(get_u16(b.record.data() + 10), 30);
}

}  // namespace
}  // namespace btrieve
