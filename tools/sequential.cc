/*
 * Frames records as length-prefixed text and reads that framing back. The writer gathers framed
 * records in one buffer and hands it to its output_file in pieces, so the output is complete only
 * after a commit, which adds the end mark and sends what is still buffered. The reader steps
 * through its input with peek and take, which look into a buffer refilled from a descriptor or
 * straight into bytes in memory, and next builds one record per call on top of them. Failed writes
 * and read errors are remembered, so later calls do not go back to the output or input.
 */
#include "tools/sequential.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace btrutil {

namespace {

constexpr std::size_t piece_size = 65536;
constexpr int ctrl_z = 0x1A;

}  // namespace

bool sequential_writer::open(const std::string& path, std::string* reason) {
  buffer_.reserve(piece_size);
  return out_.open(path, reason);
}

bool sequential_writer::flush() {
  // The buffer is emptied even after a failure, so it cannot keep growing while the caller goes
  // on.
  if (!failed_ && !buffer_.empty() && !out_.write(buffer_.data(), buffer_.size())) failed_ = true;
  buffer_.clear();
  return !failed_;
}

bool sequential_writer::write(const std::uint8_t* record, std::size_t length) {
  if (failed_) return false;
  const std::string head = std::to_string(length) + ",";
  buffer_.insert(buffer_.end(), head.begin(), head.end());
  // The length prefix is already buffered, so it leaves before the record's bytes. A record of
  // piece_size or more always flushes here, which keeps the direct write below in order.
  if (buffer_.size() + length > piece_size && !flush()) return false;
  if (length >= piece_size) {
    if (!out_.write(record, length)) failed_ = true;
  } else {
    buffer_.insert(buffer_.end(), record, record + length);
  }
  buffer_.push_back('\r');
  buffer_.push_back('\n');
  if (buffer_.size() >= piece_size) flush();
  return !failed_;
}

void sequential_writer::end() {
  buffer_.push_back(static_cast<char>(ctrl_z));
  flush();  // a failed write is kept by the output, which reports it on commit
}

bool sequential_writer::commit(std::string* reason) {
  end();
  return out_.commit(reason);
}

bool sequential_writer::commit_keeping_existing(std::string* beside, std::string* reason) {
  end();
  return out_.commit_keeping_existing(beside, reason);
}

// The descriptor stays the caller's to close. Capping the limit also bounds the length arithmetic
// in next.
sequential_reader::sequential_reader(int descriptor, std::size_t record_limit,
                                     std::string limit_reason)
    : descriptor_(descriptor),
      buffer_(piece_size),
      limit_(std::min(record_limit, max_sequential_record)),
      limit_reason_(std::move(limit_reason)) {}

// Only a view is kept, so the bytes must outlive the reader.
sequential_reader::sequential_reader(std::string_view bytes, std::size_t record_limit)
    : memory_(bytes), from_memory_(true), limit_(std::min(record_limit, max_sequential_record)) {}

bool sequential_reader::refill() {
  if (at_end_) return false;
  if (from_memory_) {
    at_end_ = true;
    return false;
  }
  // Called with the buffer used up: adding its size keeps offset_ + position_ the place in the
  // input. After a first piece of 65536 bytes, position 10 is offset 65546.
  offset_ += filled_;
  position_ = filled_ = 0;
  for (;;) {
    const ssize_t n = ::read(descriptor_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = errno;
    if (n <= 0) {
      at_end_ = true;
      return false;
    }
    filled_ = static_cast<std::size_t>(n);
    return true;
  }
}

int sequential_reader::peek() {
  if (from_memory_) {
    if (position_ >= memory_.size()) return -1;
    return static_cast<unsigned char>(memory_[position_]);
  }
  if (position_ == filled_ && !refill()) return read_error_ != 0 ? -2 : -1;
  // The cast keeps byte 0xFF at 255, apart from the negative results.
  return static_cast<unsigned char>(buffer_[position_]);
}

int sequential_reader::take() {
  const int c = peek();
  if (c >= 0) ++position_;
  return c;
}

int sequential_reader::next(std::vector<std::uint8_t>* record, sequential_error* err) {
  auto here = [&] { return offset_ + position_; };
  auto fail = [&](std::size_t offset, std::string reason) {
    // records_ counts finished records, so the one at fault is the next.
    if (err) *err = {records_ + 1, offset, std::move(reason)};
    return -1;
  };
  auto read_failed = [&] {
    return fail(here(), std::string("cannot read: ") + std::strerror(read_error_));
  };
  auto describe = [](int c) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s = "byte 0x";
    s += hex[(c >> 4) & 15];
    s += hex[c & 15];
    return s;
  };
  record->clear();
  int c = peek();
  if (c == -2) return read_failed();
  // Ctrl-Z ends the data only here, where a record would start. It is not taken, so a further call
  // returns 0 again.
  if (c < 0 || c == ctrl_z) return 0;
  const std::size_t start = here();
  std::size_t length = 0;
  bool digits = false;
  while ((c = peek()) >= '0' && c <= '9') {
    length = length * 10 + static_cast<std::size_t>(c - '0');
    // Tested after every digit, so length cannot overflow: with a limit of 100, "1000" passes 1,
    // 10 and 100 and is refused at 1000.
    if (length > limit_) {
      std::string reason = "record length above " + std::to_string(limit_);
      if (!limit_reason_.empty()) reason += " (" + limit_reason_ + ")";
      return fail(start, reason);
    }
    digits = true;
    take();
  }
  if (c == -2) return read_failed();
  if (!digits) return fail(here(), "expected the record's length in digits, found " + describe(c));
  if (c < 0) return fail(here(), "the file ends after the record's length");
  if (c != ',' && c != ' ') {
    return fail(here(), "expected a comma or a blank after the length, found " + describe(c));
  }
  take();
  // The record's bytes, piece by piece as they come.
  while (record->size() < length) {
    if (from_memory_) {
      const std::size_t n = std::min(length - record->size(), memory_.size() - position_);
      if (n == 0) break;
      const auto* p = reinterpret_cast<const std::uint8_t*>(memory_.data() + position_);
      record->insert(record->end(), p, p + n);
      position_ += n;
      continue;
    }
    if (position_ == filled_ && !refill()) break;
    const std::size_t n = std::min(length - record->size(), filled_ - position_);
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer_.data() + position_);
    record->insert(record->end(), p, p + n);
    position_ += n;
  }
  // A read error also ends the loop early, so it is told apart before the shortage is blamed on
  // the length.
  if (read_error_ != 0) return read_failed();
  if (record->size() < length) {
    return fail(start, "length " + std::to_string(length) + " runs past the end of the file (" +
                           std::to_string(record->size()) + " bytes left)");
  }
  // Kept before the two takes, so the fault points at the first byte after the record.
  const std::size_t after = here();
  const int cr = take();
  const int lf = cr == '\r' ? take() : -1;
  if (cr == -2 || lf == -2) return read_failed();
  if (cr != '\r' || lf != '\n') {
    return fail(after, "missing CR LF after the record's " + std::to_string(length) + " bytes");
  }
  ++records_;
  return 1;
}

// On a fault, *records keeps the records read before it.
bool read_sequential(std::string_view bytes, std::vector<std::vector<std::uint8_t>>* records,
                     sequential_error* err) {
  records->clear();
  sequential_reader reader(bytes, max_sequential_record);
  std::vector<std::uint8_t> record;
  for (;;) {
    const int got = reader.next(&record, err);
    if (got < 0) return false;
    if (got == 0) return true;
    records->push_back(record);
  }
}

}  // namespace btrutil
