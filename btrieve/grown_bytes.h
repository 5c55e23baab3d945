// Bytes in one block that grows with realloc, for the large, growing arrays of a key index build.
//
// Why not std::vector: a vector that outgrows its block copies everything into a new block of
// twice the size, holding both at once; for the rows of a large file that doubles the memory the
// build takes at that moment. The C library serves a large block (glibc: 128 KiB and more) with
// a mapping of its own and grows it by remapping its pages (mremap), without a copy and without
// old and new at once; the pages past size() are never touched, so they take no memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace btrieve {

// Threads: one thread at a time.
class grown_bytes {
 public:
  grown_bytes() = default;
  ~grown_bytes() { std::free(data_); }
  grown_bytes(grown_bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  grown_bytes& operator=(grown_bytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  grown_bytes(const grown_bytes&) = delete;
  grown_bytes& operator=(const grown_bytes&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Room for n bytes; throws std::bad_alloc, leaving the bytes as they were.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    void* grown = std::realloc(data_, n);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = n;
  }
  // n bytes; bytes past the old size are not set. Room grows by half again at least.
  void resize(std::size_t n) {
    if (n > capacity_) reserve(std::max(n, capacity_ + capacity_ / 2));
    size_ = n;
  }
  // Gives the block back.
  void release() {
    std::free(std::exchange(data_, nullptr));
    size_ = capacity_ = 0;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace btrieve
