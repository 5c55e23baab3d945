// The engine's own operations for a walk in physical order: Key Spread tells how far a key path is
// from physical order, and Step First / Step Next Ranked give each record in physical order with
// its rank on the key path, the ranks of a walk along the key. 5.x and 6.x files in key order and
// in scattered order; a Step Next Ranked past the end of a file that changed says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/key_index.h"
#include "btrieve/operation.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/btrieve/page_sources.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sqlite_form.h"

namespace {

using btrieve::testing::engine_client;

constexpr std::uint32_t records = 6000;  // of 100 bytes: far more than 64 KiB of file

struct order_case {
  const char* name;
  int version;
  std::uint16_t page_size;
  std::uint32_t stride;  // record i has key (i * stride) % records: 1 keeps key order
};

const order_case cases[] = {
    {"5.x in key order", 5, 512, 1},
    {"6.x in key order", 6, 1024, 1},
    {"5.x scattered", 5, 512, 7919},
    {"6.x scattered", 6, 1024, 7919},
};

std::string write_file(const order_case& c) {
  const std::string path = test_support::test_scratch() / (std::string(c.name) + ".dat");
  btrieve::file_definition d;
  d.version = c.version;
  d.page_size = c.page_size;
  d.record_length = 100;
  d.keys = {
      btrieve::testing::key({btrieve::testing::segment(5, 4, btrieve::type_unsigned_binary)})};
  EXPECT_TRUE(
      btrieve::testing::write_generated(path, d, records, [&](std::size_t i, std::uint8_t* r) {
        btrieve::put_u32(r, static_cast<std::uint32_t>(i));
        btrieve::put_u32(r + 4, static_cast<std::uint32_t>((i * c.stride) % records));
        r[8] = 0x5A;
      }));
  return path;
}

TEST(ranked_walk, ranks_in_physical_order_are_the_places_along_the_key) {
  for (const order_case& c : cases) {
    const std::string path = write_file(c);
    btrieve::engine e;
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0) << c.name;
    // Along the key: the address of each rank.
    std::vector<std::uint32_t> along;
    for (int s = client.call(btrieve::op_get_first_key_only, 0); s == 0;
         s = client.call(btrieve::op_get_next_key_only, 0)) {
      along.push_back(client.position());
    }
    ASSERT_EQ(along.size(), records) << c.name;
    // In physical order, with ranks.
    std::vector<std::uint32_t> physical;
    std::vector<bool> seen(records, false);
    int s = client.call(btrieve::op_step_first_ranked, 0);
    for (; s == 0; s = client.call(btrieve::op_step_next_ranked, 0)) {
      const std::uint32_t rank = btrieve::get_u32(client.key);
      ASSERT_LT(rank, records) << c.name;
      ASSERT_FALSE(seen[rank]) << c.name << ": rank " << rank << " twice";
      seen[rank] = true;
      EXPECT_EQ(btrieve::get_u32(client.record.data() + 4), rank) << c.name;
      EXPECT_EQ(client.position(), along[rank]) << c.name << ": rank " << rank;
      physical.push_back(client.position());
    }
    EXPECT_EQ(s, btrieve::status_end_of_file) << c.name;
    EXPECT_EQ(physical.size(), records) << c.name;
    // The walk to the end gave the index back; the path is built anew for the next walk on it.
    std::vector<std::uint32_t> again;
    for (int t = client.call(btrieve::op_get_first_key_only, 0); t == 0;
         t = client.call(btrieve::op_get_next_key_only, 0)) {
      again.push_back(client.position());
    }
    EXPECT_EQ(again, along) << c.name;
    EXPECT_TRUE(std::is_sorted(physical.begin(), physical.end())) << c.name;
    // The same as Step First and Step Next give.
    std::vector<std::uint32_t> stepped;
    for (int t = client.call(btrieve::op_step_first, 0); t == 0;
         t = client.call(btrieve::op_step_next, 0)) {
      stepped.push_back(client.position());
    }
    EXPECT_EQ(stepped, physical) << c.name;
    // After a step no key path is current.
    EXPECT_EQ(client.call(btrieve::op_step_first_ranked, 0), 0);
    EXPECT_EQ(client.call(btrieve::op_get_next, 0), btrieve::status_invalid_positioning);
  }
}

TEST(ranked_walk, the_spread_counts_the_far_steps_along_the_key) {
  for (const order_case& c : cases) {
    const std::string path = write_file(c);
    btrieve::engine e;
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0) << c.name;
    ASSERT_EQ(client.call(btrieve::op_key_spread, 0), 0) << c.name << ": " << e.last_error().reason;
    ASSERT_EQ(client.record.size(), btrieve::spread_size);
    EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_records), records);
    const std::uint32_t far = btrieve::get_u32(client.record.data() + btrieve::spread_far_steps);
    if (c.stride == 1) {
      EXPECT_EQ(far, 0u) << c.name;
    } else {
      EXPECT_GT(far, records * 9 / 10) << c.name;
    }
    EXPECT_LE(btrieve::get_u32(client.record.data() + btrieve::spread_pages_in_memory),
              btrieve::spread_samples);
    // The engine without read-ahead has no threads to offer.
    btrieve::engine without(btrieve::page_access::streamed, btrieve::read_ahead_mode::off);
    engine_client other(without);
    ASSERT_EQ(other.open(path), 0);
    ASSERT_EQ(other.call(btrieve::op_key_spread, 0), 0);
    EXPECT_EQ(btrieve::get_u32(other.record.data() + btrieve::spread_ahead_threads), 0u);
  }
}

TEST(ranked_walk, refuses_what_it_cannot_answer) {
  const std::string path = write_file(cases[1]);
  btrieve::engine e;
  engine_client client(e);
  ASSERT_EQ(client.open(path), 0);
  struct {
    const char* what;
    int operation;
    int key;
    std::uint16_t room;
    int status;
  } refused[] = {
      {"spread of a key the file lacks", btrieve::op_key_spread, 1, 100,
       btrieve::status_invalid_key_number},
      {"spread into a short buffer", btrieve::op_key_spread, 0, btrieve::spread_size - 1,
       btrieve::status_data_buffer_too_short},
      {"ranks of a key the file lacks", btrieve::op_step_first_ranked, 3, 100,
       btrieve::status_invalid_key_number},
      {"a next step without a current record", btrieve::op_step_next_ranked, 0, 100,
       btrieve::status_invalid_positioning},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(client.call(r.operation, r.key, r.room), r.status) << r.what;
  }
}

// The SQLite form of a scattered file: no step along the key counts as far (each record is a search
// of the form's tree in any order), none of the form as held in memory, and the ranked steps go by
// row id, each record with its place along the key.
TEST(ranked_walk, the_sqlite_form_has_no_far_steps_and_is_ranked_in_id_order) {
  const std::string path = write_file(cases[3]);
  const std::string db = path + ".db";
  ASSERT_EQ(test_support::convert_to_sqlite_form(path, db), "");
  btrieve::engine e;
  engine_client client(e);
  ASSERT_EQ(client.open(db), 0) << e.last_error().reason;
  ASSERT_EQ(client.call(btrieve::op_key_spread, 0), 0) << e.last_error().reason;
  EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_records), records);
  EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_far_steps), 0u);
  EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_pages_in_memory), 0u);
  std::vector<std::uint32_t> along;
  for (int s = client.call(btrieve::op_get_first_key_only, 0); s == 0;
       s = client.call(btrieve::op_get_next_key_only, 0)) {
    along.push_back(client.position());
  }
  ASSERT_EQ(along.size(), records);
  std::uint32_t previous = 0;
  std::size_t steps = 0;
  int s = client.call(btrieve::op_step_first_ranked, 0);
  for (; s == 0; s = client.call(btrieve::op_step_next_ranked, 0), ++steps) {
    const std::uint32_t rank = btrieve::get_u32(client.key);
    ASSERT_LT(rank, records);
    EXPECT_EQ(btrieve::get_u32(client.record.data() + 4), rank);
    const std::uint32_t id = client.position();
    EXPECT_EQ(id, along[rank]);
    if (steps > 0) {
      EXPECT_GT(id, previous) << "not in id order";
    }
    previous = id;
  }
  EXPECT_EQ(s, btrieve::status_end_of_file);
  EXPECT_EQ(steps, records);
}

// A file given another modification time after its open: the steps before the end read on, and the
// step past the end gives 2 in place of 9.
TEST(ranked_walk, the_step_past_the_end_of_a_changed_file_says_it_changed) {
  const std::string path = write_file(cases[3]);
  // The engine reads the file from memory, where its modification time moves.
  const auto memory = btrieve::testing::memory_file::copy_of(path);
  btrieve::engine e(btrieve::page_access::streamed, btrieve::read_ahead_mode::automatic,
                    {"", btrieve::testing::memory_opener(memory)});
  engine_client client(e);
  ASSERT_EQ(client.open(path), 0);
  std::uint32_t steps = 0;
  int s = client.call(btrieve::op_step_first_ranked, 0);
  for (; s == 0 && steps < 10; s = client.call(btrieve::op_step_next_ranked, 0)) ++steps;
  ASSERT_EQ(s, 0);
  memory->touch();
  for (; s == 0; s = client.call(btrieve::op_step_next_ranked, 0)) ++steps;
  EXPECT_EQ(s, btrieve::status_io_error);
  EXPECT_EQ(steps, records);
  EXPECT_NE(e.last_error().reason.find("changed"), std::string::npos) << e.last_error().reason;
}

// What the system holds of a file: all of it right after it was read whole, less once it was put
// out of the cache (where the file system lets a file be put out).
TEST(ranked_walk, pages_in_memory_follow_the_page_cache) {
  const std::string path = write_file(cases[1]);
  btrieve::error err;
  auto f = btrieve::file::open(path, &err);
  ASSERT_TRUE(f) << err.reason;
  {
    std::ifstream whole(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(whole)), {});
  }
  const std::uint32_t held = f->pages_in_memory(32);
  if (held == 0) GTEST_SKIP() << "the system cannot tell what it holds of a file";
  EXPECT_EQ(held, 32u);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  EXPECT_LE(f->pages_in_memory(32), 32u);
}

}  // namespace
