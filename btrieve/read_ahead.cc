#include "btrieve/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace btrieve {

namespace {

// How long a thread that is ahead of the caller by the whole ring sleeps before it looks again:
// at first short beside the time the caller takes to use half the ring, long beside a wake-up;
// doubled while the caller stays where it is (it may be held up writing), up to the longest,
// which is still short beside the time the caller takes to use half the ring.
constexpr auto full_ring_pause = std::chrono::microseconds(50);
constexpr auto longest_full_ring_pause = std::chrono::microseconds(400);
// How long the caller waits for a page a thread is reading before it reads the page itself: about
// what a read of its own takes.
constexpr auto in_flight_wait = std::chrono::microseconds(20);
// A rank this close ahead of the caller is left to it: the caller would be there before a thread's
// read of it is done, and waiting for it would leave the threads no further ahead. A thread that
// leaves a rank goes on to the next, so that threads that read no faster than the caller works
// still share the reads with it instead of holding it up. The lead is that of a few dozen reads:
// with a lead of a couple of ranks a thread that reads about as fast as the caller works stays at
// its heels, and the caller waits for nearly every rank it takes (on two processors a million
// scattered records took 0.94 s so, 0.85 s with this lead; 16 to 128 ranks did alike).
constexpr std::uint64_t caller_lead = 32;
// Marks a published slot whose rank was left to the caller: it holds nothing of that rank.
constexpr std::uint64_t left_unread = std::uint64_t{1} << 63;

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

read_ahead::read_ahead(std::unique_ptr<page_source> source, std::uint32_t page_size,
                       std::shared_ptr<const std::vector<std::uint32_t>> pages,
                       std::size_t first_rank, std::size_t threads, std::size_t slots,
                       std::shared_ptr<const std::vector<std::uint16_t>> offsets,
                       std::uint32_t length, bool share)
    : source_(std::move(source)),
      share_(share),
      page_size_(page_size),
      pages_(std::move(pages)),
      offsets_(offsets && offsets->size() == pages_->size() && length > 0 && length <= page_size
                   ? std::move(offsets)
                   : nullptr),
      length_(offsets_ ? length : page_size),
      first_rank_(first_rank),
      slots_(slots == 0 ? 1 : slots),
      tags_(std::make_unique<std::atomic<std::uint64_t>[]>(slots_)),
      buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(slots_ * length_)),
      next_rank_(first_rank),
      released_(first_rank) {
  for (std::size_t i = 0; i < slots_; ++i) tags_[i].store(0, std::memory_order_relaxed);
  // Room for every thread before the first starts, so that nothing after it can throw.
  threads_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    running_.fetch_add(1, std::memory_order_relaxed);
    bool started = false;
    try {
      threads_.emplace_back([this] { run(); });
      started = true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (!started) {
      // The system gives no more threads: those made so far do the reads.
      running_.fetch_sub(1, std::memory_order_release);
      break;
    }
  }
}

read_ahead::~read_ahead() {
  stop_.store(true, std::memory_order_release);
  for (std::thread& t : threads_) t.join();
}

void read_ahead::run() {
  const std::vector<std::uint32_t>& pages = *pages_;
  while (!stopping()) {
    const std::uint64_t rank = next_rank_.fetch_add(1, std::memory_order_relaxed);
    if (rank >= pages.size()) break;
    const std::size_t slot = rank % slots_;
    std::chrono::microseconds pause = full_ring_pause;
    // The tag the slot holds once the rank before this one in the slot has been published (none
    // before the first round).
    const std::uint64_t previous = rank >= first_rank_ + slots_ ? rank - slots_ + 1 : 0;
    while (rank >= released_.load(std::memory_order_acquire) + slots_ ||
           (tags_[slot].load(std::memory_order_acquire) & ~left_unread) != previous) {
      if (stopping()) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(longest_full_ring_pause));
    }
    if (stopping()) break;
    // A rank the caller has passed (it read the page itself) is not worth reading: the threads
    // catch up with the caller instead of trailing it.
    const std::uint64_t at = released_.load(std::memory_order_acquire);
    const bool passed = rank < at;
    // (Never more than half the ring: a thread can get no further ahead than the ring.)
    if (!passed && share_ && rank < at + std::min<std::uint64_t>(caller_lead, slots_ / 2)) {
      tags_[slot].store((rank + 1) | left_unread, std::memory_order_release);
      continue;
    }
    if (!passed && pages[rank] != UINT32_MAX) {
      std::uint8_t* target = buffers_.get() + slot * length_;
      const std::uint64_t offset =
          std::uint64_t{pages[rank]} * page_size_ + (offsets_ ? (*offsets_)[rank] : 0u);
      std::size_t done = 0;
      source_->read(target, length_, offset, &done);
      if (done < length_) {
        // The caller reads this page itself and reports what is wrong; the ranks after it wait
        // for this slot, so every thread ends.
        stop_.store(true, std::memory_order_release);
        break;
      }
    }
    tags_[slot].store(rank + 1, std::memory_order_release);
  }
  running_.fetch_sub(1, std::memory_order_release);
}

const std::uint8_t* read_ahead::find(std::size_t rank, std::uint32_t* page, bool wait) {
  released_.store(rank, std::memory_order_release);
  const std::vector<std::uint32_t>& pages = *pages_;
  if (rank < first_rank_ || rank >= pages.size()) return nullptr;
  const std::size_t slot = rank % slots_;
  std::chrono::steady_clock::time_point give_up{};
  for (int round = 0;; ++round) {
    // Read before the tag: a thread publishes before it counts itself out.
    const bool ended = running_.load(std::memory_order_acquire) == 0;
    const std::uint64_t tag = tags_[slot].load(std::memory_order_acquire);
    if (tag == ((rank + 1) | left_unread)) return nullptr;  // left to the caller
    if (tag == rank + 1) {
      if (pages[rank] == UINT32_MAX) return nullptr;
      *page = pages[rank];
      return buffers_.get() + slot * length_;
    }
    if (ended) return nullptr;
    if (!wait) {
      // Not taken by a thread yet: the caller is ahead of the threads and reads it itself. Taken:
      // the thread that reads it is done sooner than a read of the caller's own, unless it is
      // held up.
      if (next_rank_.load(std::memory_order_relaxed) <= rank) return nullptr;
      if (round % 64 == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (round == 0) give_up = now + in_flight_wait;
        if (now >= give_up) return nullptr;
      }
      pause_briefly();
      continue;
    }
    std::this_thread::yield();
  }
}

}  // namespace btrieve
