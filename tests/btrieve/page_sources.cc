/*
 * Feeds the engine pages from bytes in memory, or from a real file with a hook before each read.
 * An opener makes the first source and another() makes more; all sources of one memory_file share
 * its bytes, identity, lock and read counter, while all sources of one counting_opener share a
 * counter and hook. A read first takes its number, then calls the hook, and only then looks at the
 * data, so what the hook changes already shows in that same read.
 */
#include "tests/btrieve/page_sources.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace btrieve::testing {

std::shared_ptr<memory_file> memory_file::make(std::vector<std::uint8_t> bytes) {
  // The constructor is private, so make_shared could not call it; the shared_ptr must exist before
  // pages() calls shared_from_this.
  return std::shared_ptr<memory_file>(new memory_file(std::move(bytes)));
}

std::shared_ptr<memory_file> memory_file::copy_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return make({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

memory_file::memory_file(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  identity_.size = static_cast<std::int64_t>(bytes_.size());
  identity_.device = 1;
  identity_.inode = 1;
  identity_.links = 1;
  // One tick for both times: a new file has modified and changed at 1.
  identity_.modified = identity_.changed = tick();
}

// The caller holds lock_, except the constructor, where no other thread can know the file yet.
file_time memory_file::tick() { return {clock_++, 0}; }

void memory_file::truncate(std::size_t size) {
  std::lock_guard<std::mutex> hold(lock_);
  bytes_.resize(size);
  identity_.size = static_cast<std::int64_t>(size);
  identity_.modified = identity_.changed = tick();
}

void memory_file::write_in_place(std::vector<std::uint8_t> bytes, bool keep_time) {
  std::lock_guard<std::mutex> hold(lock_);
  const file_time before = identity_.modified;
  bytes_ = std::move(bytes);
  identity_.size = static_cast<std::int64_t>(bytes_.size());
  identity_.modified = identity_.changed = tick();
  // On a new file with keep_time, the tick above gives 2 to both times, then modified returns to 1
  // and changed becomes 3.
  if (keep_time) {
    identity_.modified = before;
    identity_.changed = tick();
  }
}

void memory_file::touch() {
  std::lock_guard<std::mutex> hold(lock_);
  identity_.modified = identity_.changed = tick();
}

void memory_file::lose_name() {
  std::lock_guard<std::mutex> hold(lock_);
  // The count stops at 0, but the change time moves on each call.
  if (identity_.links > 0) --identity_.links;
  identity_.changed = tick();
}

// Outside the unnamed namespace below, because memory_file names this class as its friend.
class memory_pages : public page_source {
 public:
  explicit memory_pages(std::shared_ptr<memory_file> file) : file_(std::move(file)) {}

  int read(std::uint8_t* target, std::size_t length, std::uint64_t offset,
           std::size_t* got) override {
    memory_file& f = *file_;
    const long n = f.reads_.fetch_add(1) + 1;
    // Called before the lock is taken: a hook that calls truncate or touch locks the same
    // non-recursive mutex.
    if (f.before_) f.before_(n);
    *got = 0;
    // Loaded after the hook, so a hook that calls fail_reads_from(n) makes this very read fail.
    const long fail_from = f.fail_from_.load();
    if (fail_from > 0 && n >= fail_from) return EIO;
    std::lock_guard<std::mutex> hold(f.lock_);
    // At or past the end is success with no bytes; it also keeps the subtraction below from
    // wrapping around. With 100 bytes, 20 asked for at 90 give 10.
    if (offset >= f.bytes_.size()) return 0;
    *got = std::min<std::size_t>(length, f.bytes_.size() - offset);
    std::copy_n(f.bytes_.begin() + static_cast<std::ptrdiff_t>(offset), *got, target);
    return 0;
  }

  int identity(file_identity* now) override {
    // Copied under the lock, so size and times come from the same change.
    std::lock_guard<std::mutex> hold(file_->lock_);
    *now = file_->identity_;
    return 0;
  }

  std::unique_ptr<page_source> another() override { return std::make_unique<memory_pages>(file_); }

 private:
  std::shared_ptr<memory_file> file_;
};

std::unique_ptr<page_source> memory_file::pages() {
  return std::make_unique<memory_pages>(shared_from_this());
}

page_opener memory_opener(std::shared_ptr<memory_file> file) {
  // The lambda's copy of the pointer keeps the file alive as long as the opener.
  return [file](const std::string&, error*) { return file->pages(); };
}

namespace {

// The counter and hook that every source of one opener shares.
struct counted_reads {
  read_hook before;
  std::atomic<long> reads{0};
};

class counting_pages : public page_source {
 public:
  counting_pages(std::unique_ptr<page_source> inner, std::shared_ptr<counted_reads> counted)
      : inner_(std::move(inner)), counted_(std::move(counted)) {}

  int read(std::uint8_t* target, std::size_t length, std::uint64_t offset,
           std::size_t* got) override {
    const long n = counted_->reads.fetch_add(1) + 1;
    if (counted_->before) counted_->before(n);
    return inner_->read(target, length, offset, got);
  }
  int identity(file_identity* now) override { return inner_->identity(now); }
  std::unique_ptr<page_source> another() override {
    // Wrapped again with the same counter, or reads through the further source would go uncounted
    // and miss the hook.
    std::unique_ptr<page_source> more = inner_->another();
    if (!more) return nullptr;
    return std::make_unique<counting_pages>(std::move(more), counted_);
  }

 private:
  std::unique_ptr<page_source> inner_;
  std::shared_ptr<counted_reads> counted_;
};

}  // namespace

page_opener counting_opener(read_hook before) {
  // Made once, outside the lambda, so the numbering runs on across files and across copies of the
  // opener.
  auto counted = std::make_shared<counted_reads>();
  counted->before = std::move(before);
  return [counted](const std::string& path, error* err) -> std::unique_ptr<page_source> {
    std::unique_ptr<page_source> inner = open_file_pages(path, err);
    if (!inner) return nullptr;
    return std::make_unique<counting_pages>(std::move(inner), counted);
  };
}

}  // namespace btrieve::testing
