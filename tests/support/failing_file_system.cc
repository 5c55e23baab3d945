/*
 * Wraps the sinks of another file system so that chosen creates, writes and closes fail. The sinks
 * count in their owner's public fields, so the numbering runs across all files together, and the
 * owner must outlive them.
 */
#include "tests/support/failing_file_system.h"

namespace test_support {

class failing_file_system::sink : public dos::byte_sink {
 public:
  sink(failing_file_system& owner, std::unique_ptr<dos::byte_sink> inner)
      : owner_(owner), inner_(std::move(inner)) {}

  bool write(const char* data, std::size_t size) override {
    ++owner_.writes;
    if (owner_.fail_write_at != 0 && owner_.writes == owner_.fail_write_at) return false;
    // A write that crosses the limit is passed on in part, as on a full disk: with capacity 100
    // and 90 bytes written, a write of 25 stores 10 and fails.
    if (owner_.capacity >= 0) {
      std::int64_t room = owner_.capacity - owner_.bytes_written;
      if (room < static_cast<std::int64_t>(size)) {
        if (room > 0) {
          inner_->write(data, static_cast<std::size_t>(room));
          owner_.bytes_written += room;
        }
        return false;
      }
    }
    owner_.bytes_written += static_cast<std::int64_t>(size);
    return inner_->write(data, size);
  }

  bool close() override {
    // Only the first close is counted or passed on.
    if (closed_) return true;
    closed_ = true;
    ++owner_.closes;
    // The inner sink is closed even when the failure is simulated.
    bool inner_closed = inner_->close();
    if (owner_.fail_close_at != 0 && owner_.closes == owner_.fail_close_at) return false;
    return inner_closed;
  }

 private:
  failing_file_system& owner_;
  std::unique_ptr<dos::byte_sink> inner_;
  bool closed_ = false;
};

std::unique_ptr<dos::byte_sink> failing_file_system::wrap(std::unique_ptr<dos::byte_sink> inner) {
  if (!inner) return nullptr;
  return std::make_unique<sink>(*this, std::move(inner));
}

bool failing_file_system::create_fails() const {
  // Callers raise creates first, so a start of 3 with a count of 2 fails the third and fourth.
  return fail_create_at != 0 && creates >= fail_create_at &&
         creates < fail_create_at + fail_create_count;
}

std::unique_ptr<dos::byte_sink> failing_file_system::create(const std::string& path) {
  ++creates;
  if (create_fails()) return nullptr;
  return wrap(inner_.create(path));
}

std::unique_ptr<dos::byte_sink> failing_file_system::open_append(const std::string& path) {
  ++creates;
  if (create_fails()) return nullptr;
  return wrap(inner_.open_append(path));
}

}  // namespace test_support
