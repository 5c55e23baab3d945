// The threads that build the search index's blocks while the walk goes on (search_index.h).
//
// The walk gathers the entries of a few blocks, each into a search_block, and hands them over
// together (a batch: a thread woken for each block would cost the walk more than the block); the
// threads take the batches in the order they were handed over, each batch on one thread, which
// writes its blocks' parts and gives their entries' words to the thread's own shard of the
// postings: a shard takes its entries in ascending order, as posting_store asks. The walk waits
// only while a few batches per thread are still waiting, so that what is held stays small, and a
// batch's memory goes back to the walk to be filled again. A batch whose work fails (a part that
// cannot be written) leaves its message, and the walk's thread ends the run with it at its next
// hand-over or at the end; an exception (memory running out) is thrown again there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The library of a block's entries: its name as stored, the link to its page from WEBSUB and the
// start of its files' links.
struct search_library {
  std::string name;
  std::string href;
  std::string files_href;
};

// An entry of a block: its record's bytes that the index reads, from at in the block's records.
struct search_block_entry {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
  std::uint32_t library = 0;  // in the block's libraries
  bool linked = false;        // its name links the file
};

struct search_block {
  std::uint32_t number = 0;       // the block's number
  std::uint32_t first_entry = 0;  // the number of its first entry
  std::vector<search_library> libraries;
  std::string records;
  std::vector<search_block_entry> entries;

  // Empty, keeping the memory it has.
  void clear() {
    libraries.clear();
    records.clear();
    entries.clear();
  }
};

// The blocks handed over at once: the first `used` of blocks (the others are spare memory).
struct search_batch {
  std::vector<search_block> blocks;
  std::size_t used = 0;
};

// Why a block's work failed: a message in the form page_failure takes ("ERROR: could not open
// %s\n") and the path it names.
struct search_failure {
  const char* format = nullptr;
  std::string path;
};

// Runs job(i) for every i below jobs on up to `threads` threads (the calling thread among them),
// each thread taking the next job not yet taken; returns when all have ended. Where a thread cannot
// be started the others do its share. An exception of a job (memory running out) is thrown again
// on the calling thread once every thread has ended; the jobs not yet begun are then left undone.
void run_jobs(std::size_t jobs, std::size_t threads, const std::function<void(std::size_t)>& job);

class search_workers {
 public:
  // The work of a block on a thread with its shard; false, with *failure said, when it failed.
  using block_job =
      std::function<bool(const search_block& block, std::size_t shard, search_failure& failure)>;
  // The blocks of a batch.
  static constexpr std::size_t batch_blocks = 4;
  // Called on a thread once it has taken its last block.
  using shard_end = std::function<void(std::size_t shard)>;

  // Starts up to `threads` threads (at least one is asked for); where no thread can be started,
  // the blocks are worked on the walk's thread as they are handed over, as shard 0.
  search_workers(std::size_t threads, block_job job, shard_end end);
  ~search_workers();
  search_workers(const search_workers&) = delete;
  search_workers& operator=(const search_workers&) = delete;

  // The shards the blocks are worked in: the threads started, or 1.
  std::size_t shards() const { return threads_.empty() ? 1 : threads_.size(); }

  // Hands the batch's blocks on; batch is then an empty one (memory of a batch done, when there
  // is one). False once some block's work has failed.
  bool hand_over(search_batch& batch);
  // Waits until every block handed over is done and the threads have ended. False when some
  // block's work failed.
  bool finish();
  const search_failure& failure() const { return failure_; }

 private:
  void work(std::size_t shard);
  void rethrow();
  bool work_batch(const search_batch& batch, std::size_t shard, search_failure& failure);

  block_job job_;
  shard_end end_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable taken_;    // a block was taken, or a thread has ended
  std::condition_variable waiting_;  // a block waits, or the input has ended
  std::deque<search_batch> queue_;
  std::vector<search_batch> spares_;  // batches done, for the walk to fill again
  std::size_t queue_bound_ = 0;
  bool ended_ = false;     // no more blocks come
  bool failed_ = false;    // some block's work failed
  bool finished_ = false;  // the threads have ended
  search_failure failure_;
  std::exception_ptr exception_;
};
