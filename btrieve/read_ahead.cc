#include "btrieve/read_ahead.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace btrieve {

read_ahead::read_ahead(int fd, std::uint32_t page_size,
                       std::shared_ptr<const std::vector<std::uint32_t>> pages,
                       std::size_t first_rank, std::size_t stride, std::size_t slots)
    : fd_(fd),
      page_size_(page_size),
      stride_(stride == 0 ? 1 : stride),
      pages_(std::move(pages)),
      slots_(slots == 0 ? 1 : slots),
      entries_(slots_),
      buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(slots_ * page_size)) {
  wanted_.store(first_rank, std::memory_order_relaxed);
  // Without a thread (the system has none to give) the ring stays empty and the caller reads
  // every page itself, as without a read-ahead.
  try {
    thread_ = std::thread([this, first_rank] { run(first_rank); });
  } catch (const std::system_error&) {
  }
}

read_ahead::~read_ahead() {
  stop_.store(true, std::memory_order_seq_cst);
  wake_.fetch_add(1, std::memory_order_seq_cst);
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void read_ahead::run(std::size_t first_rank) {
  const std::vector<std::uint32_t>& pages = *pages_;
  std::uint64_t head = 0;
  for (std::size_t rank = first_rank; rank < pages.size(); rank += stride_) {
    // Ranks the caller has already passed are not worth reading.
    const std::size_t wanted = wanted_.load(std::memory_order_relaxed);
    if (rank < wanted) rank += (wanted - rank + stride_ - 1) / stride_ * stride_;
    if (rank >= pages.size()) break;
    if (pages[rank] == UINT32_MAX) continue;
    // A full ring: sleep until the caller has freed half of it, so that the two threads do not
    // wake each other for every page. Dekker's pattern on waiting_ and tail_ (both sequentially
    // consistent): either the caller sees waiting_ and changes wake_, or this thread sees the
    // caller's tail_; and a wake_ changed after it was read here makes the wait return at once.
    if (head - tail_.load(std::memory_order_acquire) >= slots_) {
      waiting_.store(true, std::memory_order_seq_cst);
      for (;;) {
        if (stop_.load(std::memory_order_seq_cst)) return;
        const std::uint32_t seen = wake_.load(std::memory_order_seq_cst);
        if (head - tail_.load(std::memory_order_seq_cst) <= slots_ / 2) break;
        wake_.wait(seen, std::memory_order_seq_cst);
      }
      waiting_.store(false, std::memory_order_relaxed);
    }
    entry& e = entries_[head % slots_];
    e.rank = rank;
    e.page = pages[rank];
    std::uint8_t* target = buffers_.get() + (head % slots_) * page_size_;
    const off_t offset = static_cast<off_t>(pages[rank]) * page_size_;
    std::size_t done = 0;
    while (done < page_size_) {
      const ssize_t n =
          ::pread(fd_, target + done, page_size_ - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the caller reads this page itself and reports what is wrong
      done += static_cast<std::size_t>(n);
    }
    head_.store(++head, std::memory_order_release);
  }
}

const std::uint8_t* read_ahead::find(std::size_t rank, std::uint32_t* page) {
  std::uint64_t t = tail_.load(std::memory_order_relaxed);  // only this thread changes it
  const std::uint64_t h = head_.load(std::memory_order_acquire);
  while (t < h && entries_[t % slots_].rank < rank) ++t;
  next_tail_ = t;
  wanted_.store(rank + stride_, std::memory_order_relaxed);
  if (t < h && entries_[t % slots_].rank == rank) {
    next_tail_ = t + 1;
    *page = entries_[t % slots_].page;
    return buffers_.get() + (t % slots_) * page_size_;
  }
  return nullptr;
}

void read_ahead::release() {
  if (next_tail_ == tail_.load(std::memory_order_relaxed)) return;
  tail_.store(next_tail_, std::memory_order_seq_cst);
  // head_ does not move while the thread waits, and the load of waiting_ orders this load after
  // the thread's last store of it.
  if (waiting_.load(std::memory_order_seq_cst) &&
      head_.load(std::memory_order_acquire) - next_tail_ <= slots_ / 2) {
    wake_.fetch_add(1, std::memory_order_seq_cst);
    wake_.notify_one();
  }
}

}  // namespace btrieve
