// Memory running out inside the engine: the N-th allocation made after a point fails (this test
// binary replaces operator new), for every N from the first until a sequence of calls runs through
// without meeting a failure: an Open, a key path walk with its key index (built in parts on threads
// where there are processors for it) and its read-ahead, Step operations and a Close. Each failure
// must reach the caller as std::bad_alloc on the calling thread, or be absorbed (a read-ahead that
// cannot get its ring does not start); nothing aborts, every call that returns gives what an
// engine without failures gives, and the engine takes calls again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/file.h"
#include "btrieve/parallel.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};  // 0: no failure
std::atomic<bool> failed_elsewhere{false};
std::thread::id test_thread;

void* allocate(std::size_t size) {
  const long at = fail_at.load(std::memory_order_relaxed);
  if (at > 0 && allocations.fetch_add(1, std::memory_order_relaxed) + 1 == at) {
    if (std::this_thread::get_id() != test_thread) failed_elsewhere.store(true);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using btrieve::engine;
using btrieve::read_ahead_mode;
using btrieve::testing::engine_client;

constexpr std::uint32_t stride = 7919;

// 20,000 records of 100 bytes, four to a 512-byte page: over 4,096 pages, so that the key index
// is built in parts where there are processors; the key stands in scattered physical order, so
// that a walk along it is read ahead.
std::string write_file() {
  const std::string path = test_support::test_scratch() / "large.dat";
  constexpr std::uint32_t count = 20000;
  btrieve::file_definition d;
  d.version = 6;
  d.page_size = 512;
  d.record_length = 100;
  d.keys = {btrieve::testing::key({btrieve::testing::segment(5, 4, btrieve::type_unsigned_binary)})};
  EXPECT_TRUE(btrieve::testing::write_generated(path, d, count, [](std::size_t i, std::uint8_t* r) {
    for (std::size_t o = 8; o < 100; ++o) r[o] = static_cast<std::uint8_t>(i + o);
    btrieve::put_u32(r, static_cast<std::uint32_t>(i));
    btrieve::put_u32(r + 4, static_cast<std::uint32_t>((i * stride) % count));
  }));
  return path;
}

// What one sequence of calls gave: the status and record of each call, in order.
struct answers {
  std::vector<int> statuses;
  std::vector<std::vector<std::uint8_t>> records;
  bool operator==(const answers&) const = default;
};

// Open, Get First and 40 Get Next along key 0 (the read-ahead starts after a few), Step First and
// 5 Step Next, Close. Stops at the first call that throws; *completed says whether none did.
answers run_sequence(engine& e, const std::string& path, bool* completed) {
  answers out;
  engine_client c(e);
  *completed = false;
  auto call = [&](int op, int key) {
    const int s = c.call(op, key);
    out.statuses.push_back(s);
    out.records.push_back(c.record);
  };
  try {
    out.records.emplace_back();
    out.statuses.push_back(c.open(path));
    call(btrieve::op_get_first, 0);
    for (int i = 0; i < 40; ++i) call(btrieve::op_get_next, 0);
    call(btrieve::op_step_first, 0);
    for (int i = 0; i < 5; ++i) call(btrieve::op_step_next, 0);
    call(btrieve::op_close, 0);
    *completed = true;
  } catch (const std::bad_alloc&) {
    // The engine stays usable: the file, if open, closes.
    c.call(btrieve::op_close, 0);
  }
  return out;
}

TEST(memory_shortage, every_failing_allocation_reaches_the_caller_or_is_absorbed) {
  test_thread = std::this_thread::get_id();
  const std::string path = write_file();
  for (read_ahead_mode mode : {read_ahead_mode::automatic, read_ahead_mode::always}) {
    engine reference_engine(btrieve::page_access::streamed, mode);
    bool completed = false;
    const answers reference = run_sequence(reference_engine, path, &completed);
    ASSERT_TRUE(completed);
    ASSERT_EQ(reference.statuses.size(), 49u);
    for (int s : reference.statuses) ASSERT_EQ(s, 0);

    long thrown = 0, absorbed = 0;
    bool elsewhere = false;
    for (long n = 1;; ++n) {
      engine e(btrieve::page_access::streamed, mode);
      failed_elsewhere.store(false);
      allocations.store(0);
      fail_at.store(n);
      const answers got = run_sequence(e, path, &completed);
      fail_at.store(0);
      const bool met = allocations.load() >= n;
      if (completed) {
        // Every answer as without the failure (a read-ahead that could not start changes none).
        ASSERT_EQ(got, reference) << "allocation " << n;
        if (!met) break;  // the sequence no longer reaches the failing allocation
        ++absorbed;
      } else {
        ++thrown;
        elsewhere = elsewhere || failed_elsewhere.load();
        // The calls before the one that threw answered as without the failure.
        for (std::size_t i = 0; i < std::min(got.statuses.size(), got.records.size()); ++i) {
          ASSERT_EQ(got.statuses[i], reference.statuses[i]) << "allocation " << n << " call " << i;
          ASSERT_EQ(got.records[i], reference.records[i]) << "allocation " << n << " call " << i;
        }
      }
      // The engine that met the failure takes a whole sequence again.
      const answers again = run_sequence(e, path, &completed);
      ASSERT_EQ(again.statuses, reference.statuses) << "after allocation " << n << ": "
                                                    << e.last_error().reason;
      ASSERT_EQ(again, reference) << "after allocation " << n;
      ASSERT_TRUE(completed);
      ASSERT_EQ(e.open_files(), 0u);
    }
    EXPECT_GT(thrown, 0);
    // The read-ahead's own allocations (its list of pages, its ring, its threads) are absorbed,
    // where it runs: on its own only with a processor to spare.
    if (mode == read_ahead_mode::always || btrieve::processor_count() > 1) {
      EXPECT_GT(absorbed, 0);
    }
    // With processors for a key index built in parts, some failures happen on its threads and
    // still reach the caller.
    if (btrieve::processor_count() > 1) {
      EXPECT_TRUE(elsewhere);
    }
  }
}

// A job that throws on one of in_parallel's threads: the exception reaches the calling thread
// once every job has ended; the other jobs run to their end.
TEST(memory_shortage, in_parallel_carries_a_jobs_failure_to_the_caller) {
  for (std::size_t failing : {std::size_t{0}, std::size_t{2}}) {
    std::vector<std::atomic<int>> ran(4);
    bool caught = false;
    try {
      btrieve::in_parallel(4, [&](std::size_t i) {
        ran[i].store(1);
        if (i == failing) throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    EXPECT_TRUE(caught) << "job " << failing;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ran[i].load(), 1) << "job " << i;
  }
}

}  // namespace
