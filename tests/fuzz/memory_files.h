// Byte sources and sinks in memory, so that the fuzz targets drive the text readers and writers
// without touching the disk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dos/file_system.h"

namespace fuzz_support {

// Hands out the given bytes in reads of at most `chunk` bytes (a short read now and then, as a
// real file may give one).
class memory_source : public dos::byte_source {
 public:
  memory_source(const std::uint8_t* data, std::size_t size, std::size_t chunk = 4096)
      : data_(data), size_(size), chunk_(chunk == 0 ? 1 : chunk) {}
  long read(char* out, std::size_t size) override {
    std::size_t n = std::min({size, size_ - position_, chunk_});
    std::memcpy(out, data_ + position_, n);
    position_ += n;
    return static_cast<long>(n);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

// Takes every byte and forgets it.
class null_sink : public dos::byte_sink {
 public:
  bool write(const char*, std::size_t size) override {
    written += size;
    return true;
  }
  bool close() override { return true; }
  std::size_t written = 0;
};

}  // namespace fuzz_support
