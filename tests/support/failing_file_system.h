// Test support: the one fake file system of the tests. It passes everything to another file system
// but fails chosen operations: the N-th create, the N-th write or the N-th close counted over the
// whole run (1 is the first), or every write once a number of bytes has been written (a full
// disk). Tests put it behind the program's file interface to prove that no failure is reported as
// success; it never changes the real permissions of anything. It is built on the file system that
// only passes calls on, which other tests' wrappers derive from too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/file_system.h"

namespace test_support {

// A file system that passes every call to another; tests derive from it and override what they
// change.
class forwarding_file_system : public dos::file_system {
 public:
  explicit forwarding_file_system(dos::file_system& inner) : inner_(inner) {}

  std::unique_ptr<dos::byte_sink> create(const std::string& path) override {
    return inner_.create(path);
  }
  std::unique_ptr<dos::byte_sink> open_append(const std::string& path) override {
    return inner_.open_append(path);
  }
  std::unique_ptr<dos::byte_source> open_read(const std::string& path) override {
    return inner_.open_read(path);
  }
  std::optional<std::int64_t> file_size(const std::string& path) override {
    return inner_.file_size(path);
  }
  std::optional<dos::file_time> modification_time(const std::string& path) override {
    return inner_.modification_time(path);
  }
  bool make_directory(const std::string& path) override { return inner_.make_directory(path); }
  std::optional<std::vector<std::string>> folder_names(const std::string& path) override {
    return inner_.folder_names(path);
  }
  bool remove_file(const std::string& path) override { return inner_.remove_file(path); }

 protected:
  dos::file_system& inner_;
};

class failing_file_system : public forwarding_file_system {
 public:
  explicit failing_file_system(dos::file_system& inner) : forwarding_file_system(inner) {}

  // 0 disables a failure.
  long fail_create_at = 0;
  long fail_create_count = 1;  // creates that fail from fail_create_at on
  long fail_write_at = 0;
  long fail_close_at = 0;
  // Writes fail once this many bytes have been written in all (negative disables).
  std::int64_t capacity = -1;

  long creates = 0;  // creates and appending opens asked for
  long writes = 0;
  long closes = 0;
  std::int64_t bytes_written = 0;

  std::unique_ptr<dos::byte_sink> create(const std::string& path) override;
  std::unique_ptr<dos::byte_sink> open_append(const std::string& path) override;

 private:
  class sink;
  bool create_fails() const;
  std::unique_ptr<dos::byte_sink> wrap(std::unique_ptr<dos::byte_sink> inner);
};

}  // namespace test_support
