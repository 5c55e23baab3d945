// The engine's own operations for a walk in physical order: Key Spread tells how far a key path is
// from physical order, and Step First / Step Next Ranked give each record in physical order with
// its rank on the key path, the ranks of a walk along the key. 5.x and 6.x files in key order and
// in scattered order; a Step Next Ranked past the end of a file that changed says so. Step First /
// Step Next Indexing give each record in physical order with its row and sortable key while the
// key path's index is built from them, on one processor (the file is then read once); with
// processors to spare, for a form without pages, a key with linked duplicates or a path already
// built, the engine declines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/key_index.h"
#include "btrieve/operation.h"
#include "btrieve/parallel.h"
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

// A record met by the walk that builds the index: its row, sortable key, position, and whether
// the walk said that the key links equal keys in chains.
struct indexed_record {
  std::string sortable;
  std::uint32_t row;
  std::uint32_t position;
  bool chains;
  bool operator<(const indexed_record& o) const {
    return sortable != o.sortable ? sortable < o.sortable : row < o.row;
  }
};

// Walks the client's file with Step First / Step Next Indexing on key 0 to its end; returns the
// status that ended it.
int walk_indexing(engine_client& client, std::vector<indexed_record>* met) {
  int s = client.call(btrieve::op_step_first_indexing, 0);
  for (; s == 0; s = client.call(btrieve::op_step_next_indexing, 0)) {
    const std::size_t width = btrieve::get_u16(client.key + btrieve::indexing_width);
    const std::uint32_t row = btrieve::get_u32(client.key + btrieve::indexing_row);
    const std::string sortable(
        reinterpret_cast<const char*>(client.key + btrieve::indexing_sortable), width);
    const std::uint8_t chains = client.key[btrieve::indexing_chains];
    EXPECT_LE(chains, 1u);
    met->push_back({sortable, row, client.position(), chains == 1});
  }
  return s;
}

TEST(indexing_walk, builds_the_index_a_walk_along_the_key_takes_on_one_processor) {
  for (const order_case& c : cases) {
    const std::string path = write_file(c);
    // Along the key, from an index built as usual.
    std::vector<std::uint32_t> along;
    std::uint32_t far = 0;
    {
      btrieve::engine e;
      engine_client client(e);
      ASSERT_EQ(client.open(path), 0);
      ASSERT_EQ(client.call(btrieve::op_key_spread, 0), 0);
      far = btrieve::get_u32(client.record.data() + btrieve::spread_far_steps);
      for (int s = client.call(btrieve::op_get_first_key_only, 0); s == 0;
           s = client.call(btrieve::op_get_next_key_only, 0)) {
        along.push_back(client.position());
      }
    }
    btrieve::engine e;
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0);
    std::vector<indexed_record> met;
    const int s = walk_indexing(client, &met);
    if (btrieve::processor_count() > 1) {
      // The build reads the file in parts at once, and a walk along the key gets read-ahead.
      EXPECT_EQ(s, btrieve::status_invalid_operation) << c.name;
      EXPECT_TRUE(met.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(s, btrieve::status_end_of_file) << c.name << ": " << e.last_error().reason;
    ASSERT_EQ(met.size(), records) << c.name;
    for (std::size_t i = 0; i < met.size(); ++i) {
      ASSERT_EQ(met[i].row, i) << c.name << ": rows count the records in physical order";
      EXPECT_EQ(met[i].sortable.size(), 4u) << c.name;
      EXPECT_FALSE(met[i].chains) << c.name << ": a key without duplicates has no chains";
    }
    EXPECT_TRUE(std::is_sorted(
        met.begin(), met.end(),
        [](const indexed_record& a, const indexed_record& b) { return a.position < b.position; }))
        << c.name;
    // (sortable key, row) order is the order along the key.
    std::sort(met.begin(), met.end());
    std::vector<std::uint32_t> sorted;
    for (const indexed_record& r : met) sorted.push_back(r.position);
    EXPECT_EQ(sorted, along) << c.name;
    // The index the walk built answers the spread and the walk along the key.
    ASSERT_EQ(client.call(btrieve::op_key_spread, 0), 0) << c.name;
    EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_records), records);
    EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_far_steps), far) << c.name;
    std::vector<std::uint32_t> again;
    for (int t = client.call(btrieve::op_get_first_key_only, 0); t == 0;
         t = client.call(btrieve::op_get_next_key_only, 0)) {
      again.push_back(client.position());
    }
    EXPECT_EQ(again, along) << c.name;
    // Built now: a new walk is declined, and reads nothing.
    EXPECT_EQ(client.call(btrieve::op_step_first_indexing, 0), btrieve::status_invalid_operation);
  }
}

// One processor only: elsewhere every walk is declined (above).
TEST(indexing_walk, ends_with_any_other_call_and_is_declined_where_it_would_not_save_a_read) {
  if (btrieve::processor_count() > 1) GTEST_SKIP() << "the engine has processors to spare";
  const std::string path = write_file(cases[3]);
  btrieve::engine e;
  engine_client client(e);
  ASSERT_EQ(client.open(path), 0);
  EXPECT_EQ(client.call(btrieve::op_step_next_indexing, 0), btrieve::status_invalid_positioning)
      << "a next step before a first";
  EXPECT_EQ(client.call(btrieve::op_step_first_indexing, 3), btrieve::status_invalid_key_number);
  // Get Position leaves the walk where it is; a plain step ends it, and what it built.
  ASSERT_EQ(client.call(btrieve::op_step_first_indexing, 0), 0);
  const std::uint32_t first = client.position();
  ASSERT_EQ(client.call(btrieve::op_step_next_indexing, 0), 0);
  EXPECT_GT(client.position(), first);
  EXPECT_EQ(btrieve::get_u32(client.key + btrieve::indexing_row), 1u);
  ASSERT_EQ(client.call(btrieve::op_step_next, 0), 0);
  EXPECT_EQ(client.call(btrieve::op_step_next_indexing, 0), btrieve::status_invalid_positioning);
  // A walk begun anew, ended by a spread, which builds the index as usual.
  ASSERT_EQ(client.call(btrieve::op_step_first_indexing, 0), 0);
  ASSERT_EQ(client.call(btrieve::op_key_spread, 0), 0);
  EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_records), records);
  EXPECT_EQ(client.call(btrieve::op_step_next_indexing, 0), btrieve::status_invalid_positioning);
  // The SQLite form reads each record by a search of its own: nothing to save.
  const std::string db = path + ".db";
  ASSERT_EQ(test_support::convert_to_sqlite_form(path, db), "");
  btrieve::engine sqlite;
  engine_client form(sqlite);
  ASSERT_EQ(form.open(db), 0) << sqlite.last_error().reason;
  EXPECT_EQ(form.call(btrieve::op_step_first_indexing, 0), btrieve::status_invalid_operation);
}

// Linked duplicates: the walk reads the chains from the slots, and the index it builds is the one
// the build makes; the spread tells whether the chains keep equal keys in physical order.
TEST(indexing_walk, follows_duplicate_chains_and_tells_where_they_reorder_equal_keys) {
  if (btrieve::processor_count() > 1) GTEST_SKIP() << "the engine has processors to spare";
  for (const bool reversed : {false, true}) {
    btrieve::testing::fixture f;
    f.definition.version = 6;
    f.definition.page_size = 1024;
    f.definition.record_length = 16;
    f.definition.keys = {btrieve::testing::key({btrieve::testing::segment(
        1, 4, btrieve::type_unsigned_binary, btrieve::flag_duplicates)})};
    std::vector<std::vector<int>> chains(5);
    for (std::uint32_t i = 0; i < 200; ++i) {
      btrieve::testing::fixture_record r;
      r.bytes.assign(16, 1);
      btrieve::put_u32(r.bytes.data(), i % 5);
      btrieve::put_u32(r.bytes.data() + 4, i);
      f.records.push_back(r);
      chains[i % 5].push_back(static_cast<int>(i));
    }
    if (reversed) {
      for (auto& chain : chains) std::reverse(chain.begin(), chain.end());
    }
    f.chains = {chains};
    const std::string path =
        test_support::test_scratch() / (reversed ? "reversed.dat" : "linked.dat");
    ASSERT_TRUE(btrieve::testing::write_fixture(path, f));
    std::vector<std::uint32_t> along;
    {
      btrieve::engine e;
      engine_client client(e);
      ASSERT_EQ(client.open(path), 0) << e.last_error().reason;
      for (int s = client.call(btrieve::op_get_first, 0); s == 0;
           s = client.call(btrieve::op_get_next, 0)) {
        along.push_back(btrieve::get_u32(client.record.data() + 4));
      }
      ASSERT_EQ(along.size(), 200u) << e.last_error().reason;
    }
    btrieve::engine e;
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0);
    std::vector<indexed_record> met;
    ASSERT_EQ(walk_indexing(client, &met), btrieve::status_end_of_file) << e.last_error().reason;
    ASSERT_EQ(met.size(), 200u);
    for (const indexed_record& r : met) EXPECT_TRUE(r.chains) << "every step says so";
    ASSERT_EQ(client.call(btrieve::op_key_spread, 0), 0) << e.last_error().reason;
    EXPECT_EQ(btrieve::get_u32(client.record.data() + btrieve::spread_row_order),
              reversed ? 0u : 1u);
    std::vector<std::uint32_t> again;
    for (int s = client.call(btrieve::op_get_first, 0); s == 0;
         s = client.call(btrieve::op_get_next, 0)) {
      again.push_back(btrieve::get_u32(client.record.data() + 4));
    }
    EXPECT_EQ(again, along) << (reversed ? "reversed chains" : "chains in write order");
  }
}

// A file given another modification time after its open, walked with the steps first and next:
// the steps before the end read on, and the step past the end gives 2 in place of 9. then is called
// with the client once the walk has ended.
void expect_the_end_of_a_changed_file_said(int first, int next,
                                           const std::function<void(engine_client&)>& then) {
  const std::string path = write_file(cases[3]);
  // The engine reads the file from memory, where its modification time moves.
  const auto memory = btrieve::testing::memory_file::copy_of(path);
  btrieve::engine e(btrieve::page_access::streamed, btrieve::read_ahead_mode::automatic,
                    {"", btrieve::testing::memory_opener(memory)});
  engine_client client(e);
  ASSERT_EQ(client.open(path), 0);
  std::uint32_t steps = 0;
  int s = client.call(first, 0);
  for (; s == 0 && steps < 10; s = client.call(next, 0)) ++steps;
  ASSERT_EQ(s, 0);
  memory->touch();
  for (; s == 0; s = client.call(next, 0)) ++steps;
  EXPECT_EQ(s, btrieve::status_io_error);
  EXPECT_EQ(steps, records);
  EXPECT_NE(e.last_error().reason.find("changed"), std::string::npos) << e.last_error().reason;
  then(client);
}

TEST(ranked_walk, the_step_past_the_end_of_a_changed_file_says_it_changed) {
  expect_the_end_of_a_changed_file_said(btrieve::op_step_first_ranked, btrieve::op_step_next_ranked,
                                        [](engine_client&) {});
}

// The same for the walk that builds the index; the index it built is not kept.
TEST(indexing_walk, the_step_past_the_end_of_a_changed_file_says_it_changed) {
  if (btrieve::processor_count() > 1) GTEST_SKIP() << "the engine has processors to spare";
  expect_the_end_of_a_changed_file_said(
      btrieve::op_step_first_indexing, btrieve::op_step_next_indexing, [](engine_client& client) {
        EXPECT_EQ(client.call(btrieve::op_step_next_indexing, 0),
                  btrieve::status_invalid_positioning);
        EXPECT_EQ(client.call(btrieve::op_key_spread, 0), btrieve::status_io_error);
      });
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
