// Key path walks with the read-ahead thread at work give what the same walks give without it:
// a file whose records stand in scattered physical order along their key is walked by one engine
// with the read-ahead and one without, call by call, and every status, record and position must
// agree; walks jump about (Get Equal, Get Previous, Step, Get Direct, Get First again) and files
// are closed, stopped and dropped while the thread reads.
#include "btrieve/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/operation.h"
#include "btrieve/parallel.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/btrieve/page_sources.h"
#include "tests/support/scratch_dir.h"

namespace {

using btrieve::engine;
using btrieve::page_access;
using btrieve::read_ahead_mode;
using btrieve::testing::engine_client;

// Records: a 4-byte number, the key (a 4-byte unsigned, 1-based position 5) and bytes that follow
// from the number. Record i has key (i * stride) % count: a permutation of 0 .. count-1 whose
// neighbours in key order lie far apart in the file.
constexpr std::uint32_t stride = 7919;  // prime, so prime to every count used

std::uint8_t record_byte(std::size_t record, std::size_t offset) {
  return static_cast<std::uint8_t>((record * 131 + offset * 7 + (offset >> 8)) & 0xFF);
}

struct ahead_case {
  const char* name;
  int version;
  std::uint16_t page_size;
  std::uint16_t record_length;
  std::uint32_t records;  // more than fit the read-ahead's ring, so that it waits for the walk
  page_access access;
  read_ahead_mode mode;
};

void PrintTo(const ahead_case& c, std::ostream* out) { *out << c.name; }

// Whether walks are read ahead: on its own, the engine reads ahead only with a processor to
// spare.
bool reads_ahead(read_ahead_mode mode) {
  return mode == read_ahead_mode::always || btrieve::processor_count() > 1;
}

class read_ahead_walk : public ::testing::TestWithParam<ahead_case> {
 protected:
  void SetUp() override {
    const ahead_case& c = GetParam();
    path_ = test_support::test_scratch() / "scattered.dat";
    btrieve::file_definition d;
    d.version = c.version;
    d.page_size = c.page_size;
    d.record_length = c.record_length;
    d.keys = {
        btrieve::testing::key({btrieve::testing::segment(5, 4, btrieve::type_unsigned_binary)})};
    ASSERT_TRUE(
        btrieve::testing::write_generated(path_, d, c.records, [&](std::size_t i, std::uint8_t* r) {
          for (std::size_t o = 8; o < c.record_length; ++o) r[o] = record_byte(i, o);
          btrieve::put_u32(r, static_cast<std::uint32_t>(i));
          btrieve::put_u32(r + 4, static_cast<std::uint32_t>((i * stride) % c.records));
        }));
  }

  // Both engines take the same call; everything they return must agree.
  void same(engine_client& with, engine_client& without, int operation, int key_number,
            const std::string& what) {
    const int a = with.call(operation, key_number);
    const int b = without.call(operation, key_number);
    ASSERT_EQ(a, b) << what;
    ASSERT_EQ(with.record, without.record) << what;
    ASSERT_EQ(0, std::memcmp(with.key, without.key, 4)) << what;
  }
  void same_direct(engine_client& with, engine_client& without, std::uint32_t address,
                   const std::string& what) {
    ASSERT_EQ(with.direct(address, 0), without.direct(address, 0)) << what;
    ASSERT_EQ(with.record, without.record) << what;
  }

  std::string path_;
};

// The walk qx_www makes: Get First (key only), then per record Get Position, Get Direct and Get
// Next; the records come in key order, each whole as written.
TEST_P(read_ahead_walk, whole_walk_gives_every_record_in_key_order) {
  const ahead_case& c = GetParam();
  engine e(c.access, c.mode);
  engine_client client(e);
  ASSERT_EQ(client.open(path_), 0);
  int s = client.call(btrieve::op_get_first + btrieve::key_only_bias, 0);
  std::uint32_t key = 0;
  while (s == 0) {
    const std::uint32_t address = client.position();
    ASSERT_EQ(client.direct(address, 0), 0) << "key " << key;
    ASSERT_EQ(client.record.size(), c.record_length);
    const std::uint32_t number = btrieve::get_u32(client.record.data());
    ASSERT_LT(number, c.records);
    ASSERT_EQ(btrieve::get_u32(client.record.data() + 4), key);
    ASSERT_EQ(btrieve::get_u32(client.key), key);
    ASSERT_EQ((std::uint64_t{number} * stride) % c.records, key);
    for (std::size_t o = 8; o < c.record_length; ++o) {
      ASSERT_EQ(client.record[o], record_byte(number, o)) << "record " << number << " at " << o;
    }
    ++key;
    s = client.call(btrieve::op_get_next, 0);
  }
  EXPECT_EQ(s, 9);
  EXPECT_EQ(key, c.records);
  // One read-ahead for the whole walk; where each Get Next waits for it, the page of every record
  // after the first came from it (otherwise that depends on how the threads are scheduled).
  EXPECT_EQ(e.read_ahead_walks(), reads_ahead(c.mode) ? 1u : 0u);
  if (c.mode == read_ahead_mode::always) {
    EXPECT_EQ(e.read_ahead_pages(), c.records - 1u);
  }
  // On one processor the automatic read-ahead asks the system for the far pages instead: nearly
  // every record's, since its neighbours in key order lie far apart.
  const bool hints = c.mode == read_ahead_mode::automatic && btrieve::processor_count() == 1;
  if (hints) {
    EXPECT_GT(e.read_ahead_hints(), c.records * 9u / 10) << e.read_ahead_hints();
  } else {
    EXPECT_EQ(e.read_ahead_hints(), 0u);
  }
  EXPECT_EQ(client.call(btrieve::op_close, 0), 0);
}

// A walk that jumps about, call by call against an engine without read-ahead.
TEST_P(read_ahead_walk, jumps_give_what_physical_reads_give) {
  const ahead_case& c = GetParam();
  engine with(c.access, c.mode);
  engine without(c.access, read_ahead_mode::off);
  engine_client a(with);
  engine_client b(without);
  ASSERT_EQ(a.open(path_), 0);
  ASSERT_EQ(b.open(path_), 0);
  std::vector<std::uint32_t> addresses;
  for (int s = b.call(btrieve::op_step_first, 0); s == btrieve::status_ok;
       s = b.call(btrieve::op_step_next, 0))
    addresses.push_back(b.position());
  ASSERT_EQ(addresses.size(), c.records);

  // Runs of Get Next long enough to start the read-ahead, broken by one jump of each kind.
  std::uint32_t seed = 12345;
  auto next_random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  ASSERT_NO_FATAL_FAILURE(same(a, b, btrieve::op_get_first + btrieve::key_only_bias, 0, "first"));
  const int jumps[] = {btrieve::op_get_equal,  btrieve::op_get_previous, btrieve::op_get_greater,
                       btrieve::op_step_next,  btrieve::op_get_first,    btrieve::op_get_last,
                       btrieve::op_get_direct, btrieve::op_get_next,     btrieve::op_get_previous};
  int step = 0;
  for (int round = 0; round < 40; ++round) {
    const int run = 20 + static_cast<int>(next_random() % 400);
    for (int i = 0; i < run; ++i) {
      ASSERT_NO_FATAL_FAILURE(
          same(a, b, btrieve::op_get_next, 0, "step " + std::to_string(step++)));
      if (i % 3 == 0) {
        const std::uint32_t here = a.position();
        ASSERT_EQ(here, b.position());
        ASSERT_NO_FATAL_FAILURE(same_direct(a, b, here, "direct at step " + std::to_string(step)));
      }
    }
    const int jump = jumps[round % std::size(jumps)];
    const std::string what = "jump " + std::to_string(round) + " op " + std::to_string(jump);
    if (jump == 23) {
      ASSERT_NO_FATAL_FAILURE(same_direct(a, b, addresses[next_random() % c.records], what));
      continue;
    }
    if (jump == btrieve::op_get_equal || jump == btrieve::op_get_greater) {
      std::uint8_t value[4];
      btrieve::put_u32(value, next_random() % c.records);
      a.set_key(value, 4);
      b.set_key(value, 4);
    }
    ASSERT_NO_FATAL_FAILURE(same(a, b, jump, 0, what));
    if (jump == btrieve::op_get_last) {  // back to where records follow
      ASSERT_NO_FATAL_FAILURE(same(a, b, btrieve::op_get_first, 0, what));
    }
  }
  if (reads_ahead(c.mode)) {
    EXPECT_GT(with.read_ahead_walks(), 1u);
  }
  if (c.mode == read_ahead_mode::always) {
    EXPECT_GT(with.read_ahead_pages(), 0u);
  }
}

// Close, Stop and the engine's end while the thread reads: no hang, no read after the end, and
// the file reads the same when opened again.
TEST_P(read_ahead_walk, ends_while_reading) {
  const ahead_case& c = GetParam();
  engine reference(c.access, read_ahead_mode::off);
  engine_client r(reference);
  ASSERT_EQ(r.open(path_), 0);
  ASSERT_EQ(r.call(btrieve::op_get_first, 0), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.call(btrieve::op_get_next, 0), 0);
  const std::vector<std::uint8_t> hundredth = r.record;

  auto walk = [&](engine_client& client) {
    ASSERT_EQ(client.call(btrieve::op_get_first, 0), 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(client.call(btrieve::op_get_next, 0), 0);
    ASSERT_EQ(client.record, hundredth);
  };
  engine e(c.access, c.mode);
  for (int end = 0; end < 2; ++end) {
    engine_client client(e);
    ASSERT_EQ(client.open(path_), 0);
    ASSERT_NO_FATAL_FAILURE(walk(client));
    ASSERT_EQ(end == 0 ? client.call(btrieve::op_close, 0) : client.call(btrieve::op_stop, 0), 0);
    EXPECT_EQ(e.open_files(), 0u);
  }
  {
    auto dropped = std::make_unique<engine>(c.access, c.mode);
    engine_client client(*dropped);
    ASSERT_EQ(client.open(path_), 0);
    ASSERT_NO_FATAL_FAILURE(walk(client));
    dropped.reset();  // the file still open, its thread still reading
  }
}

// Writes `records` records of `length` bytes on 4096-byte pages, record i with key key_of(i).
std::string write_keyed(const char* name, std::uint32_t records, std::uint16_t length,
                        const std::function<std::uint32_t(std::size_t)>& key_of) {
  const std::string path = test_support::test_scratch() / name;
  btrieve::file_definition d;
  d.version = 6;
  d.page_size = 4096;
  d.record_length = length;
  d.keys = {
      btrieve::testing::key({btrieve::testing::segment(5, 4, btrieve::type_unsigned_binary)})};
  EXPECT_TRUE(
      btrieve::testing::write_generated(path, d, records, [&](std::size_t i, std::uint8_t* r) {
        for (std::size_t o = 8; o < length; ++o) r[o] = record_byte(i, o);
        btrieve::put_u32(r, static_cast<std::uint32_t>(i));
        btrieve::put_u32(r + 4, key_of(i));
      }));
  return path;
}

// A path whose records follow the file is read from the file as it lies: no read-ahead starts.
TEST(read_ahead, none_for_a_path_in_file_order) {
  const std::string path = write_keyed("ordered.dat", 3000, 1007,
                                       [](std::size_t i) { return static_cast<std::uint32_t>(i); });
  for (page_access access : {page_access::streamed, page_access::cached}) {
    engine e(access, read_ahead_mode::automatic);
    engine_client client(e);
    ASSERT_EQ(client.open(path), 0);
    std::uint32_t count = 0;
    for (int s = client.call(btrieve::op_get_first, 0); s == 0;
         s = client.call(btrieve::op_get_next, 0)) {
      ASSERT_EQ(btrieve::get_u32(client.record.data() + 4), count);
      ++count;
    }
    EXPECT_EQ(count, 3000u);
    EXPECT_EQ(e.read_ahead_walks(), 0u);
    EXPECT_EQ(e.read_ahead_pages(), 0u);
  }
}

// The file shrinks under a walk: the read-ahead stops at the first page it cannot read whole,
// the walk reads that page itself and answers with the error a walk without read-ahead gives,
// and nothing hangs. (Pages the read-ahead read before the file shrank still serve their
// records.)
TEST(read_ahead, a_failed_read_ends_in_the_walks_own_error) {
  constexpr std::uint32_t records = 4000;
  const std::string path = write_keyed("shrinking.dat", records, 1007, [](std::size_t i) {
    return static_cast<std::uint32_t>((i * stride) % records);
  });
  // Both engines read the file from memory, where it shrinks.
  const auto memory = btrieve::testing::memory_file::copy_of(path);
  const btrieve::source_options in_memory{"", btrieve::testing::memory_opener(memory)};
  engine e(page_access::cached, read_ahead_mode::always, in_memory);
  engine plain(page_access::cached, read_ahead_mode::off, in_memory);
  engine_client client(e);
  engine_client reference(plain);
  ASSERT_EQ(client.open(path), 0);
  ASSERT_EQ(reference.open(path), 0);
  ASSERT_EQ(client.call(btrieve::op_get_first, 0), 0);
  ASSERT_EQ(reference.call(btrieve::op_get_first, 0), 0);
  memory->truncate(4096 * 300);
  int s = 0;
  std::uint32_t count = 1;
  while ((s = client.call(btrieve::op_get_next, 0)) == 0) ++count;
  EXPECT_LT(count, records);
  int expected = 0;
  while (expected == 0) expected = reference.call(btrieve::op_get_next, 0);
  EXPECT_EQ(s, expected) << "after " << count << " records";
  EXPECT_NE(s, 9);
  // The close reports the file changed, and closes it all the same.
  EXPECT_EQ(client.call(btrieve::op_close, 0), 2);
  EXPECT_EQ(e.open_files(), 0u);
}

// A file of records 1007 bytes long taken in a scattered order, as a key path over records that
// stand in no particular order takes them: for each rank, its page and the offset of its slot,
// and the whole file as it stands, to compare what a read-ahead gives with.
struct scattered_walk {
  explicit scattered_walk(std::uint32_t records) {
    path = write_keyed("direct.dat", records, 1007, [records](std::size_t i) {
      return static_cast<std::uint32_t>((i * stride) % records);
    });
    btrieve::error err;
    auto f = btrieve::file::open(path, &err);
    if (f == nullptr) {
      ADD_FAILURE() << err.reason;
      return;
    }
    std::vector<std::uint32_t> addresses;
    EXPECT_EQ(f->for_each_slot(
                  [&](std::uint32_t address, const std::uint8_t*) {
                    addresses.push_back(address);
                    return true;
                  },
                  &err),
              0)
        << err.reason;
    page_size = f->definition().page_size;
    prl = f->physical_record_length();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      const std::uint32_t address = addresses[(i * stride) % addresses.size()];
      std::uint32_t page = 0;
      EXPECT_EQ(f->physical_page_of(address, &page), 0);
      pages->push_back(page);
      offsets->push_back(static_cast<std::uint16_t>(address % page_size));
    }
    bytes.resize(std::filesystem::file_size(path));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  std::unique_ptr<btrieve::page_source> descriptor() const {
    btrieve::error err;
    std::unique_ptr<btrieve::page_source> own = btrieve::open_file_pages(path, &err);
    EXPECT_TRUE(own) << err.reason;
    return own;
  }

  std::string path;
  std::uint32_t page_size = 0;
  std::uint32_t prl = 0;
  std::shared_ptr<std::vector<std::uint32_t>> pages =
      std::make_shared<std::vector<std::uint32_t>>();
  std::shared_ptr<std::vector<std::uint16_t>> offsets =
      std::make_shared<std::vector<std::uint16_t>>();
  std::vector<std::uint8_t> bytes;
};

// The read-ahead on its own, reading slots (with offsets) or whole pages, each with ranks left to
// the caller and without: every rank find() gives holds the bytes the file holds there; without
// sharing, a caller that waits gets every rank from the threads.
TEST(read_ahead, what_find_gives_is_what_the_file_holds) {
  const scattered_walk walk(4000);
  ASSERT_EQ(walk.pages->size(), 4000u);
  const std::uint32_t page_size = walk.page_size;
  const std::uint32_t prl = walk.prl;
  for (bool slots : {true, false}) {
    for (bool share : {true, false}) {
      const std::string what = std::string(slots ? "slots" : "pages") + (share ? ", shared" : "");
      btrieve::read_ahead ahead(walk.descriptor(), page_size, walk.pages, 0, 1, 64,
                                slots ? walk.offsets : nullptr, slots ? prl : 0, share);
      std::size_t found = 0;
      for (std::size_t rank = 0; rank < walk.pages->size(); ++rank) {
        std::uint32_t page = UINT32_MAX;
        const std::uint8_t* bytes = ahead.find(rank, &page, /*wait=*/!share);
        if (bytes == nullptr) continue;
        ++found;
        ASSERT_EQ(page, (*walk.pages)[rank]) << what << ", rank " << rank;
        const std::size_t from =
            std::size_t{page} * page_size + (slots ? (*walk.offsets)[rank] : 0);
        ASSERT_EQ(0, std::memcmp(bytes, walk.bytes.data() + from, slots ? prl : page_size))
            << what << ", rank " << rank;
        // A little of a caller's work on the record, so that the thread gets ahead at times.
        volatile std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < prl; ++i) sum = sum + bytes[i % (slots ? prl : page_size)];
      }
      if (!share) {
        EXPECT_EQ(found, walk.pages->size()) << what;
      }
    }
  }
}

// Sharing with a caller that is slow beside the reads: the thread gets ahead by the whole ring,
// however small, and the caller takes most ranks from it (a thread that left every rank within
// a lead longer than the ring would leave it all of them).
TEST(read_ahead, a_small_ring_still_reads_ahead_of_a_slow_caller) {
  const scattered_walk walk(400);
  ASSERT_EQ(walk.pages->size(), 400u);
  for (std::size_t slots : {8u, 16u, 32u, 64u}) {
    btrieve::read_ahead ahead(walk.descriptor(), walk.page_size, walk.pages, 0, 1, slots,
                              walk.offsets, walk.prl, /*share=*/true);
    std::size_t found = 0;
    for (std::size_t rank = 0; rank < walk.pages->size(); ++rank) {
      std::uint32_t page = UINT32_MAX;
      const std::uint8_t* bytes = ahead.find(rank, &page);
      if (bytes != nullptr) {
        ++found;
        const std::size_t from = std::size_t{page} * walk.page_size + (*walk.offsets)[rank];
        ASSERT_EQ(0, std::memcmp(bytes, walk.bytes.data() + from, walk.prl)) << rank;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GT(found, walk.pages->size() / 2) << slots << " slots";
  }
}

const ahead_case cases[] = {
    {"v6_streamed_always", 6, 1024, 200, 6000, page_access::streamed, read_ahead_mode::always},
    {"v6_streamed_automatic", 6, 1024, 200, 6000, page_access::streamed,
     read_ahead_mode::automatic},
    {"v6_cached_automatic", 6, 4096, 1007, 3001, page_access::cached, read_ahead_mode::automatic},
    {"v5_streamed_always", 5, 512, 100, 6000, page_access::streamed, read_ahead_mode::always},
    {"v5_cached_always", 5, 2048, 300, 4001, page_access::cached, read_ahead_mode::always},
};

INSTANTIATE_TEST_SUITE_P(cases, read_ahead_walk, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
