// A file descriptor with one owner, closed when the owner ends, so that no failure on the way
// (an allocation that throws included) leaves a descriptor open.
#pragma once

#include <unistd.h>

#include <utility>

namespace btrieve {

// Threads: like any plain value, one thread at a time uses or moves it.
class unique_descriptor {
 public:
  unique_descriptor() = default;
  explicit unique_descriptor(int fd) : fd_(fd) {}
  ~unique_descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_descriptor(unique_descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_descriptor& operator=(unique_descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace btrieve
