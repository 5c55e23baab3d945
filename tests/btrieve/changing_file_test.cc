// A file that changes under its reader: cut shorter (to nothing, to within its control record, by
// a page, by half), grown, given a new modification time only, or written anew in place (as cp
// over it does) with another valid file of the same size (also with its modification time put
// back) or of another size, at each stage of its reading: between open and a walk, during a
// whole-file walk on the caller's thread or in parts on threads, during a key path walk with and
// without the read-ahead threads. Every case must read as
// damaged (status 2) from then on, Close included; never a signal, never a wrong success. A file
// renamed over the open one changes nothing: the walk reads the old file to its end.
//
// The engine reads the file from memory (tests/btrieve/page_sources.h), which the test changes as
// the system would change the file on disk, at the moment it chooses: before the n-th page read,
// on the thread that reads. The whole program's test of the same changes works on real files
// (tests/reliability/changing_catalogue_test.cc), and so do the file source's own cases at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/btrieve/page_sources.h"
#include "tests/support/file_change.h"
#include "tests/support/scratch_dir.h"

namespace {

using btrieve::engine;
using btrieve::page_access;
using btrieve::read_ahead_mode;
using btrieve::testing::engine_client;

constexpr int get_next = btrieve::op_get_next;
constexpr int get_first = btrieve::op_get_first;
constexpr int step_first = btrieve::op_step_first;
using btrieve::op_close;
constexpr std::uint32_t records = 3000;
constexpr std::uint32_t stride = 7919;  // prime: key order far from file order

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of `count` records, 4 to a 512-byte page; the key (position 5) is a permutation of the
// record numbers whose neighbours lie far apart; `salt` changes every other byte.
void write_file(const std::string& path, int version, std::uint32_t count, int salt) {
  btrieve::file_definition d;
  d.version = version;
  d.page_size = 512;
  d.record_length = 100;
  d.keys = {
      btrieve::testing::key({btrieve::testing::segment(5, 4, btrieve::type_unsigned_binary)})};
  ASSERT_TRUE(
      btrieve::testing::write_generated(path, d, count, [&](std::size_t i, std::uint8_t* r) {
        for (std::size_t o = 8; o < 100; ++o) r[o] = static_cast<std::uint8_t>(i * 31 + o + salt);
        btrieve::put_u32(r, static_cast<std::uint32_t>(i));
        btrieve::put_u32(r + 4, static_cast<std::uint32_t>((i * stride) % count));
      }));
}

using change = test_support::file_change;
using change_case = test_support::file_change_case;

const change_case changes[] = {
    {"cut_to_nothing", change::cut_to_nothing},
    {"cut_within_control_record", change::cut_within_control_record},
    {"cut_by_a_page", change::cut_by_a_page},
    {"cut_by_half", change::cut_by_half},
    {"grown_by_a_page", change::grown_by_a_page},
    {"modification_time_only", change::modification_time_only},
    {"rewritten_same_size", change::rewritten_same_size},
    {"rewritten_same_size_time_kept", change::rewritten_same_size_time_kept},
    {"rewritten_other_size", change::rewritten_other_size},
    {"renamed_over", change::renamed_over},
};

using bytes = std::vector<std::uint8_t>;

bytes as_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

// The change to the file in memory, as make_file_change makes it to a file on disk.
void apply(change what, btrieve::testing::memory_file& file, std::size_t size,
           std::size_t page_size, const bytes& same_size, const bytes& other_size) {
  switch (what) {
    case change::cut_to_nothing:
      return file.truncate(0);
    case change::cut_within_control_record:
      return file.truncate(100);
    case change::cut_by_a_page:
      return file.truncate(size - page_size);
    case change::cut_by_half:
      return file.truncate(size / 2);
    case change::grown_by_a_page:
      return file.truncate(size + page_size);
    case change::modification_time_only:
      return file.touch();
    case change::rewritten_same_size:
      return file.write_in_place(same_size, false);
    case change::rewritten_same_size_time_kept:
      return file.write_in_place(same_size, true);
    case change::rewritten_other_size:
      return file.write_in_place(other_size, false);
    case change::renamed_over:
      return file.lose_name();
  }
}

struct changing_file : ::testing::TestWithParam<int> {
  void SetUp() override {
    path = test_support::test_scratch() / "catalogue.dat";
    const std::string same_size_path = test_support::test_scratch() / "same_size.dat";
    const std::string other_size_path = test_support::test_scratch() / "other_size.dat";
    write_file(path, GetParam(), records, 0);
    write_file(same_size_path, GetParam(), records, 1);
    write_file(other_size_path, GetParam(), records / 2, 2);
    original = as_bytes(read_bytes(path));
    same_size = as_bytes(read_bytes(same_size_path));
    other_size = as_bytes(read_bytes(other_size_path));
    ASSERT_EQ(same_size.size(), original.size());
    ASSERT_NE(same_size, original);
    memory = btrieve::testing::memory_file::make(original);
    change_at = -1;
    memory->on_read([this](long n) {
      if (n == change_at) {
        change_at = -1;
        make(pending);
      }
    });
  }

  // What the engine and the file are opened with: the file in memory.
  btrieve::source_options in_memory() const {
    return {"", btrieve::testing::memory_opener(memory)};
  }

  void make(change what) { apply(what, *memory, original.size(), 512, same_size, other_size); }
  // Makes the change at the n-th page read from now on.
  void change_at_read(change what, long n) {
    pending = what;
    change_at = memory->reads() + n;
  }

  std::string path;
  bytes original, same_size, other_size;
  std::shared_ptr<btrieve::testing::memory_file> memory;
  change pending = change::cut_to_nothing;
  std::atomic<long> change_at{-1};  // the read before which the pending change is made
};

// Every record along the key, as an undisturbed engine gives them.
std::vector<std::vector<std::uint8_t>> key_walk(engine& e, const std::string& path) {
  engine_client c(e);
  std::vector<std::vector<std::uint8_t>> out;
  if (c.open(path) != 0) return out;
  for (int s = c.call(get_first, 0); s == 0; s = c.call(get_next, 0)) out.push_back(c.record);
  c.call(op_close, 0);
  return out;
}

TEST_P(changing_file, between_open_and_walk) {
  for (const change_case& c : changes) {
    SetUp();
    engine e(page_access::streamed, read_ahead_mode::automatic, in_memory());
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0) << c.name;
    make(c.what);
    if (c.what == change::renamed_over) {
      ASSERT_EQ(client.call(get_first, 0), 0) << c.name;
      EXPECT_EQ(client.call(op_close, 0), 0) << c.name;
      continue;
    }
    EXPECT_EQ(client.call(get_first, 0), 2) << c.name;
    EXPECT_NE(e.last_error().reason.find("changed"), std::string::npos)
        << c.name << ": " << e.last_error().reason;
    EXPECT_EQ(client.call(step_first, 0), 2) << c.name;
    EXPECT_EQ(client.call(op_close, 0), 2) << c.name;
    EXPECT_EQ(e.open_files(), 0u) << c.name;
  }
}

// A whole-file walk (the key index's pass), on the caller's thread and in four parts on threads of
// their own, with the change made at a read early in the walk and at one late in it.
TEST_P(changing_file, during_a_whole_file_walk) {
  for (std::size_t parts : {std::size_t{1}, std::size_t{4}}) {
    for (long at : {2L, 20L}) {
      for (const change_case& c : changes) {
        SetUp();
        const std::string label = std::string(c.name) + " in " + std::to_string(parts) +
                                  " parts at read " + std::to_string(at);
        btrieve::error err;
        auto f = btrieve::file::open(path, &err, page_access::cached,
                                     btrieve::testing::memory_opener(memory));
        ASSERT_TRUE(f) << err.reason;
        change_at_read(c.what, at);
        std::atomic<std::uint64_t> seen{0};
        const int s = f->for_each_slot_in_parts(
            parts, [&](std::size_t, std::uint32_t, const std::uint8_t*) { ++seen; }, &err);
        ASSERT_EQ(change_at, -1) << label << ": the change was never made";
        if (c.what == change::renamed_over) {
          EXPECT_EQ(s, 0) << label << ": " << err.reason;
          EXPECT_EQ(seen, records) << label;
          continue;
        }
        EXPECT_EQ(s, 2) << label;
        // From then on every reading operation says the file changed.
        btrieve::error again;
        std::uint32_t address = 0;
        EXPECT_EQ(f->first_address(&address, &again), 2) << label;
        EXPECT_NE(again.reason.find("changed"), std::string::npos) << label << ": " << again.reason;
        EXPECT_EQ(f->check_unchanged(&again), 2) << label;
      }
    }
  }
}

// The walk qx_www makes along a key, with the change made after a tenth of it, read with and
// without the read-ahead threads; then the same again along physical order.
TEST_P(changing_file, during_a_key_path_walk) {
  for (read_ahead_mode mode : {read_ahead_mode::off, read_ahead_mode::always}) {
    for (const change_case& c : changes) {
      SetUp();
      const std::string label =
          std::string(c.name) + (mode == read_ahead_mode::off ? "" : " read ahead");
      engine reference;
      const auto expected = key_walk(reference, path);
      ASSERT_EQ(expected.size(), records);
      engine e(page_access::streamed, mode, in_memory());
      engine_client client(e);
      ASSERT_EQ(client.open(path), 0);
      std::vector<std::vector<std::uint8_t>> got;
      int s = client.call(get_first, 0);
      for (; s == 0; s = client.call(get_next, 0)) {
        got.push_back(client.record);
        if (got.size() == records / 10) make(c.what);
      }
      if (c.what == change::renamed_over) {
        EXPECT_EQ(s, 9) << label;
        EXPECT_EQ(got, expected) << label << ": the old file was not read to its end";
        EXPECT_EQ(client.call(op_close, 0), 0) << label;
        continue;
      }
      // A change that leaves every page readable shows at the latest at Close.
      EXPECT_TRUE(s == 2 || s == 9) << label << ": status " << s;
      EXPECT_EQ(client.call(op_close, 0), 2) << label << ": a changed file closed as sound";
    }
  }
  for (const change_case& c : changes) {
    SetUp();
    engine e(page_access::streamed, read_ahead_mode::automatic, in_memory());
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0);
    std::uint32_t n = 0;
    int s = client.call(step_first, 0);
    for (; s == 0; s = client.call(24, 0)) {
      if (++n == records / 10) make(c.what);
    }
    const int closed = client.call(op_close, 0);
    if (c.what == change::renamed_over) {
      EXPECT_EQ(s, 9) << c.name;
      EXPECT_EQ(n, records) << c.name;
      EXPECT_EQ(closed, 0) << c.name;
    } else {
      EXPECT_TRUE(s == 2 || s == 9) << c.name << " in physical order: status " << s;
      EXPECT_EQ(closed, 2) << c.name << " in physical order";
    }
  }
}

// A change made while the key index is being built (at a page read inside Get First), with the
// index built on the caller's thread (small file) and, where there are processors for it, in parts.
TEST_P(changing_file, during_the_key_index_build) {
  for (long at : {1L, 3L, 8L}) {
    for (const change_case& c : changes) {
      SetUp();
      const std::string label = std::string(c.name) + " at read " + std::to_string(at);
      engine e(page_access::streamed, read_ahead_mode::automatic, in_memory());
      engine_client client(e);
      ASSERT_EQ(client.open(path), 0);
      change_at_read(c.what, at);
      const int s = client.call(get_first, 0);
      ASSERT_EQ(change_at, -1) << label << ": the change was never made";
      if (c.what == change::renamed_over) {
        EXPECT_EQ(s, 0) << label;
        EXPECT_EQ(client.call(op_close, 0), 0) << label;
      } else {
        EXPECT_EQ(s, 2) << label;
        EXPECT_EQ(client.call(get_first, 0), 2) << label;
        EXPECT_EQ(client.call(op_close, 0), 2) << label;
      }
    }
  }
}

// The file's own source, its descriptor, on the file on disk: each change made with the system's
// calls shows at the next look, and a file renamed over it leaves the open one as it was.
TEST_P(changing_file, on_disk_the_descriptor_tells_every_change) {
  for (const change_case& c : changes) {
    SetUp();
    btrieve::error err;
    auto f = btrieve::file::open(path, &err);
    ASSERT_TRUE(f) << err.reason;
    ASSERT_TRUE(test_support::make_file_change(c.what, path, original.size(), 512,
                                               std::string(same_size.begin(), same_size.end()),
                                               std::string(other_size.begin(), other_size.end())))
        << c.name;
    if (c.what == change::renamed_over) {
      EXPECT_EQ(f->check_unchanged(&err), 0) << c.name << ": " << err.reason;
      std::uint64_t seen = 0;
      EXPECT_EQ(
          f->for_each_record([&](const std::uint8_t*, std::size_t) { return ++seen > 0; }, &err), 0)
          << c.name << ": " << err.reason;
      EXPECT_EQ(seen, records) << c.name;
      continue;
    }
    EXPECT_EQ(f->check_unchanged(&err), 2) << c.name;
    EXPECT_NE(err.reason.find("changed"), std::string::npos) << c.name << ": " << err.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(versions, changing_file, ::testing::Values(5, 6),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
