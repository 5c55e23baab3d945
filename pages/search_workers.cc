/*
 * Worker threads take batches from a bounded queue that the walk fills, and run the job on each
 * block with the thread's index as its shard. One mutex guards the queue, the spare batches and
 * the first failure or exception. Callers hand over batches, then call finish, which joins the
 * threads. Separately, run_jobs shares out numbered jobs through an atomic counter.
 */
#include "pages/search_workers.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// Batches that may wait per thread before the walk waits for them.
constexpr std::size_t waiting_per_thread = 2;

}  // namespace

search_workers::search_workers(std::size_t threads, block_job job, shard_end end)
    : job_(std::move(job)), end_(std::move(end)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&search_workers::work, this, i);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Counted from the threads that did start: 3 started of 4 asked for give a bound of 6 batches.
  queue_bound_ = waiting_per_thread * threads_.size();
}

search_workers::~search_workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    failed_ = true;  // what still waits is not worked on
    queue_.clear();
  }
  waiting_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void search_workers::rethrow() {
  // The exchange empties exception_, so it is thrown once; later calls find failed_ set and return
  // false.
  if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
}

bool search_workers::work_batch(const search_batch& batch, std::size_t shard,
                                search_failure& failure) {
  for (std::size_t i = 0; i < batch.used; ++i) {
    if (!job_(batch.blocks[i], shard, failure)) return false;
  }
  return true;
}

bool search_workers::hand_over(search_batch& batch) {
  if (threads_.empty()) {
    if (!failed_) failed_ = !work_batch(batch, 0, failure_);
    batch.used = 0;
    return !failed_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  taken_.wait(lock, [&] { return queue_.size() < queue_bound_ || failed_ || exception_; });
  rethrow();
  if (failed_) return false;
  queue_.push_back(std::move(batch));
  batch = search_batch{};
  if (!spares_.empty()) {
    batch = std::move(spares_.back());
    spares_.pop_back();
  }
  lock.unlock();
  waiting_.notify_one();
  return true;
}

bool search_workers::finish() {
  if (threads_.empty()) {
    if (!failed_ && !finished_) end_(0);
    finished_ = true;
    return !failed_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  waiting_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  finished_ = true;
  rethrow();
  return !failed_;
}

void search_workers::work(std::size_t shard) {
  search_failure failure;
  search_batch batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The batch just worked goes back under the same lock that takes the next; on the first
      // round used is 0 and nothing is returned.
      if (batch.used != 0) {
        batch.used = 0;
        spares_.push_back(std::move(batch));
      }
      waiting_.wait(lock, [&] { return !queue_.empty() || ended_ || failed_; });
      // An empty queue here means ended_ was set, so batches still waiting are worked before the
      // thread leaves.
      if (failed_ || queue_.empty()) break;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    taken_.notify_one();
    bool done = false;
    std::exception_ptr thrown;
    try {
      done = work_batch(batch, shard, failure);
    } catch (...) {
      thrown = std::current_exception();
    }
    if (!done) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The first failure is kept, as a message or an exception; later ones are dropped.
      if (!failed_ && !exception_) {
        if (thrown) {
          exception_ = thrown;
        } else {
          failure_ = failure;
        }
      }
      failed_ = true;
      queue_.clear();
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once a failure is seen here this shard's end is not called, though other shards may already
    // have had theirs.
    if (failed_) {
      taken_.notify_all();
      return;
    }
  }
  try {
    end_(shard);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!exception_) exception_ = std::current_exception();
    failed_ = true;
  }
  taken_.notify_all();
}

void run_jobs(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr thrown;
  const auto take = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs) return;
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!thrown) thrown = std::current_exception();
        // Later fetch_add calls then return jobs or more, so each thread stops after the job it is
        // in.
        next.store(jobs);
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(threads, jobs);
  // Starts at 1 because the calling thread works too: 4 threads and 10 jobs make 3 helpers.
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(take);
    } catch (const std::system_error&) {
      break;
    }
  }
  take();
  // Joined before the rethrow, as the helpers use this function's locals by reference.
  for (std::thread& t : helpers) t.join();
  if (thrown) std::rethrow_exception(thrown);
}
