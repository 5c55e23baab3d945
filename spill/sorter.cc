/*
 * Sorts records that may outgrow memory by filling a buffer, spilling sorted runs to a file and
 * merging them on reading. Spills, runs given in order and merged groups share one write path,
 * start_run(), put_record() and end_written_run(), with a single write buffer and out_, so only
 * one run can be open at a time. Reading goes through sources, which a merge pulls one record at a
 * time through a heap. The order in which runs and sources are added decides ties, so it has to be
 * kept at every stage. finish() closes the adding side, and the buffer, its directory and the file
 * then stay unchanged while they are read.
 */
#include "spill/sorter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dos/temporary_file.h"

namespace spill {

namespace {

constexpr std::size_t record_head = 8;  // key length and bytes length, u32 each
constexpr std::size_t entry_size = 4;   // a directory entry: the record's u32 offset
// The constructor clamps memory to one less than this, so that every offset into the buffer fits
// the directory's u32 entries.
constexpr std::size_t most_memory = std::size_t{1} << 32;

// Copies through memcpy because records are packed back to back and a number may lie at any
// address, aligned or not.
std::uint32_t get_u32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void put_u32(char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::string reason(int error) { return std::strerror(error); }

// memcmp orders bytes as unsigned, so 0x80 sorts after 0x7f. Where one key begins the other the
// sizes decide: "ab" comes before "abc".
int compare_keys(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

int folder_space::make_file() {
  const std::string folder = folder_.empty() ? std::string(".") : folder_;
  const int fd = dos::temporary_file::make_unnamed(folder);
  if (fd < 0) throw failure("could not make a temporary file in " + folder + ": " + reason(errno));
  return fd;
}

// One ordered stream of records for the merge: a run read back from a temporary file, or the
// sorted rest of the buffer. The current record stays valid until advance().
class sorter::source {
 public:
  // key and bytes are views into storage of the derived source, or into the sorter's buffer, and
  // are meaningful only after advance() has returned true.
  virtual ~source() = default;
  // False at the end.
  virtual bool advance() = 0;
  std::string_view key;
  std::string_view bytes;
};

namespace {

// Copies nothing: its views point straight into the sorter's buffer, which must be neither
// refilled nor freed while this source is in use.
class buffer_source final : public sorter::source {
 public:
  // The records of buffer whose offsets are directory[0 .. count), in that order.
  buffer_source(const char* buffer, const char* directory, std::size_t count)
      : buffer_(buffer), directory_(directory), count_(count) {}
  bool advance() override {
    if (next_ == count_) return false;
    const char* r = buffer_ + get_u32(directory_ + next_ * entry_size);
    ++next_;
    const std::uint32_t key_length = get_u32(r);
    const std::uint32_t length = get_u32(r + 4);
    key = std::string_view(r + record_head, key_length);
    bytes = std::string_view(r + record_head + key_length, length);
    return true;
  }

 private:
  const char* buffer_;
  const char* directory_;
  std::size_t count_;
  std::size_t next_ = 0;
};

// Reads with pread at an offset of its own, so many sources, on several threads too, can share one
// descriptor without disturbing each other or the position at which write() appends.
class run_source final : public sorter::source {
 public:
  run_source(int fd, sorter::run r, std::size_t buffer_size, const std::string& where)
      : fd_(fd), at_(r.start), end_(r.start + r.length), buffer_(buffer_size), where_(where) {}

  bool advance() override {
    // False here means the run ended exactly between two records. A few bytes left over, too few
    // for a head, make have() throw instead.
    if (!have(record_head)) return false;
    const std::uint32_t key_length = get_u32(buffer_.data() + begin_);
    const std::uint32_t length = get_u32(buffer_.data() + begin_ + 4);
    // One length is widened before the addition, so the sum is not cut to 32 bits.
    const std::size_t total = record_head + std::size_t{key_length} + length;
    const char* r = nullptr;
    if (total <= buffer_.size()) {
      if (!have(total)) damaged();
      r = buffer_.data() + begin_;
      // Moving begin_ past the record leaves its bytes where they are. They are only overwritten
      // when a later have() shifts or refills the buffer, which happens in the next advance().
      begin_ += total;
    } else {
      // Longer than the read buffer: gathered apart.
      scratch_.resize(total);
      std::size_t got = 0;
      while (got < total) {
        // have(1) reads only when the buffer is empty, so each pass takes whatever is there. With
        // a 64 KiB buffer, a 100 KiB record is copied in at least two pieces.
        if (!have(1)) damaged();
        const std::size_t n = std::min(total - got, filled_ - begin_);
        std::memcpy(scratch_.data() + got, buffer_.data() + begin_, n);
        begin_ += n;
        got += n;
      }
      r = scratch_.data();
    }
    key = std::string_view(r + record_head, key_length);
    bytes = std::string_view(r + record_head + key_length, length);
    return true;
  }

 private:
  // At least n bytes from begin_ in the buffer (n at most its size); false when the run ends first.
  bool have(std::size_t n) {
    if (filled_ - begin_ >= n) return true;
    // The unread tail moves to the front to make room for n bytes. This invalidates views handed
    // out earlier, so it must not happen between an advance() and the use of its record.
    std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
    filled_ -= begin_;
    begin_ = 0;
    while (filled_ < n && at_ < end_) {
      // The read stops at the run's end as well as at the buffer's, because the bytes after end_
      // belong to the next run or to another first byte.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - filled_, end_ - at_));
      const ssize_t got = ::pread(fd_, buffer_.data() + filled_, want, static_cast<off_t>(at_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0)
        throw failure("could not read a temporary file in " + where_ + ": " + reason(errno));
      // The file ended before the length noted when the run was written.
      if (got == 0) damaged();
      filled_ += static_cast<std::size_t>(got);
      at_ += static_cast<std::uint64_t>(got);
    }
    if (filled_ - begin_ >= n) return true;
    if (filled_ != begin_) damaged();
    return false;
  }

  [[noreturn]] void damaged() {
    throw failure("a temporary file in " + where_ + " was cut short under its reader");
  }

  int fd_;
  // The next file offset to read, which is ahead of the current record by whatever already waits
  // in buffer_.
  std::uint64_t at_;
  std::uint64_t end_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t filled_ = 0;
  std::vector<char> scratch_;
  // A reference to the run space's own string, which must outlive the source.
  const std::string& where_;
};

}  // namespace

// Sources merged into one order: the least record first, of equal keys the one of the source added
// first (runs in the order written, the buffer's rest last, which holds the records added last).
class sorter::merge {
  // The heap's order: a before b when a's record comes after b's.
  struct later {
    // The standard heap functions put the greatest element in front, so the comparison is reversed
    // to bring up the least key. Equal keys fall back on the source index, lower first.
    const merge* m;
    bool operator()(std::size_t a, std::size_t b) const {
      const int c = compare_keys(m->sources_[a]->key, m->sources_[b]->key);
      return c != 0 ? c > 0 : a > b;
    }
  };
  later after() const { return later{this}; }

 public:
  // The position in sources_ is the tie-break rank, so callers add sources in the order their
  // records were added.
  void add(std::unique_ptr<source> s) { sources_.push_back(std::move(s)); }

  // Reads each source's first record; once, before the first next().
  void start() {
    heap_.clear();
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      // A source without records never enters the heap, so each index in it stands for a source
      // with a current record.
      if (sources_[i]->advance()) heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), after());
  }

  bool next(std::string_view* key, std::string_view* bytes) {
    // The source that gave the last record is advanced only now, since advancing it earlier would
    // invalidate the views the caller still holds.
    if (advance_top_) {
      std::pop_heap(heap_.begin(), heap_.end(), after());
      const std::size_t s = heap_.back();
      // pop_heap has moved this source to the back, outside the heap proper. Its key may therefore
      // change here without breaking the heap's order before push_heap puts it back in.
      if (sources_[s]->advance()) {
        std::push_heap(heap_.begin(), heap_.end(), after());
      } else {
        heap_.pop_back();
      }
      advance_top_ = false;
    }
    if (heap_.empty()) return false;
    const source& top = *sources_[heap_.front()];
    *key = top.key;
    *bytes = top.bytes;
    advance_top_ = true;
    return true;
  }

 private:
  std::vector<std::unique_ptr<source>> sources_;
  std::vector<std::size_t> heap_;  // indexes into sources_, the least record at the front
  bool advance_top_ = false;       // the front source gave the last record
};

sorter::cursor::cursor(std::unique_ptr<merge> records) : records_(std::move(records)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete merge
// type.
sorter::cursor::cursor(cursor&&) noexcept = default;
sorter::cursor& sorter::cursor::operator=(cursor&&) noexcept = default;
sorter::cursor::~cursor() = default;
bool sorter::cursor::next(std::string_view* key, std::string_view* bytes) {
  return records_->next(key, bytes);
}

// A request of 1000 bytes becomes 65536, and one of 8 GiB becomes 4294967295.
sorter::sorter(std::size_t memory, run_space& space)
    : space_(space), memory_(std::clamp(memory, min_memory, most_memory - 1)) {}

sorter::~sorter() {
  // The sources hold the descriptor's number, so they go before it is closed.
  all_.reset();
  if (file_ >= 0) ::close(file_);
}

void sorter::add(std::string_view key, std::string_view bytes) {
  if (finished_ || in_order_) throw std::logic_error("a record added to a finished sort");
  // A 5-byte key with 20 bytes needs 8 + 5 + 20 + 4 = 37: 33 at the buffer's front and 4 in the
  // directory at its back.
  const std::size_t need = record_head + key.size() + bytes.size() + entry_size;
  if (need > memory_) throw std::length_error("a record larger than the sort's buffer");
  if (!buffer_) buffer_.reset(new char[memory_]);  // left untouched where no record comes
  // The directory is counted with the new entry included, so the two ends never overlap. After a
  // spill the buffer is empty, and the check above guarantees that the record fits.
  if (used_ + (entries_ + 1) * entry_size + need - entry_size > memory_) spill_buffer();
  char* r = buffer_.get() + used_;
  put_u32(r, static_cast<std::uint32_t>(key.size()));
  put_u32(r + 4, static_cast<std::uint32_t>(bytes.size()));
  if (!key.empty()) std::memcpy(r + record_head, key.data(), key.size());
  if (!bytes.empty()) std::memcpy(r + record_head + key.size(), bytes.data(), bytes.size());
  ++entries_;
  // The directory grows downwards: in a buffer of 65536 bytes the first entry is at 65532, the
  // second at 65528.
  put_u32(buffer_.get() + memory_ - entries_ * entry_size, static_cast<std::uint32_t>(used_));
  used_ += need - entry_size;
}

void sorter::begin_run() {
  if (finished_ || in_order_) throw std::logic_error("a run begun in a finished sort");
  spill_buffer();
  if (file_ < 0) {
    file_ = new_file();
    file_size_ = 0;
  }
  start_run(file_, file_size_);
  last_key_.clear();
  // From here until end_run(), add() is refused, since a spill would use the same write buffer and
  // out_ as the open run.
  in_order_ = true;
}

void sorter::add_in_order(std::string_view key, std::string_view bytes) {
  if (!in_order_) throw std::logic_error("a record in order outside a run");
  // Each record writes at least its 8-byte head, so a length above 0 means last_key_ holds a real
  // key. Equal keys are accepted.
  if (out_.length > 0 && compare_keys(key, last_key_) < 0) {
    throw std::logic_error("a record given in order before the one given last");
  }
  last_key_.assign(key);
  put_record(key, bytes);
}

void sorter::end_run() {
  if (!in_order_) throw std::logic_error("a run ended that was not begun");
  in_order_ = false;
  const run r = end_written_run();
  file_size_ += r.length;
  // A run without records is dropped, so it takes no place in the merge's fan-in.
  if (r.length == 0) return;
  runs_.push_back(r);
  ++runs_written_;
}

// The directory sits at the buffer's back in reverse order of adding; sorted, it is in key order
// from its lowest address on, ties by offset (the order of adding). The sort compares the keys'
// first sixteen bytes as two numbers, and looks at the keys themselves only where those are equal
// (keys that share a long beginning, such as a library's name, are common).
void sorter::sort_buffer() {
#pragma pack(push, 4)
  // Packing to 4 bytes makes an entry 20 bytes instead of the 24 that 8-byte alignment would give.
  struct entry {
    std::uint64_t high;
    std::uint64_t low;
    std::uint32_t offset;
  };
#pragma pack(pop)
  constexpr std::size_t prefix = 16;
  char* directory = buffer_.get() + memory_ - entries_ * entry_size;
  const char* base = buffer_.get();
  auto key_of = [base](std::uint32_t offset) {
    return std::string_view(base + offset + record_head, get_u32(base + offset));
  };
  std::vector<entry> entries(entries_);
  for (std::size_t i = 0; i < entries_; ++i) {
    const std::uint32_t offset = get_u32(directory + i * entry_size);
    const std::string_view key = key_of(offset);
    std::uint64_t part[2] = {0, 0};
    for (std::size_t b = 0; b < prefix; ++b) {
      // Bytes are packed most significant first, so comparing numbers equals comparing bytes: "ab"
      // gives high 0x6162000000000000 and low 0. Missing bytes count as 0, so "a" and "a" followed
      // by a zero byte tie here and are told apart by compare_keys.
      part[b / 8] = (part[b / 8] << 8) | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
    }
    entries[i] = {part[0], part[1], offset};
  }
  std::sort(entries.begin(), entries.end(), [&](const entry& a, const entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    const int c = compare_keys(key_of(a.offset), key_of(b.offset));
    // std::sort is not stable. Offsets grow in the order of adding, so comparing them keeps equal
    // keys in that order.
    return c != 0 ? c < 0 : a.offset < b.offset;
  });
  for (std::size_t i = 0; i < entries_; ++i) put_u32(directory + i * entry_size, entries[i].offset);
}

int sorter::new_file() { return space_.make_file(); }

// Writes at the descriptor's current position and goes on after a partial write. A write that
// returns 0 is reported as a full disk, as errno says nothing then.
void sorter::write_out(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw failure("could not write a temporary file in " + space_.where() + ": " +
                    reason(n < 0 ? errno : ENOSPC));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    bytes_spilled_ += static_cast<std::uint64_t>(n);
  }
}

// Does not seek: at must equal the number of bytes already written to fd, or the offsets kept for
// the run would be wrong.
void sorter::start_run(int fd, std::uint64_t at) {
  out_fd_ = fd;
  out_ = run{};
  out_.start = at;
  out_byte_ = 0;
  write_buffer_.resize(std::min(write_buffer_size, memory_ / 4));
  write_used_ = 0;
}

void sorter::put_bytes(std::string_view part) {
  // What is buffered goes out before a part that does not fit, so the file keeps the order of the
  // calls. A part larger than the whole buffer is then written directly.
  if (write_used_ + part.size() > write_buffer_.size()) {
    write_out(out_fd_, write_buffer_.data(), write_used_);
    write_used_ = 0;
  }
  if (part.size() > write_buffer_.size()) {
    write_out(out_fd_, part.data(), part.size());
  } else if (!part.empty()) {
    std::memcpy(write_buffer_.data() + write_used_, part.data(), part.size());
    write_used_ += part.size();
  }
  out_.length += part.size();
}

void sorter::put_record(std::string_view key, std::string_view bytes) {
  // Fills starts up to this key's first byte before the record is counted. If the first key begins
  // with byte 99, starts[0] to starts[99] get the run's start; if the next begins with 102,
  // starts[100] to starts[102] get its offset, leaving 100 and 101 empty. This relies on keys
  // arriving in order.
  const unsigned first = key.empty() ? 0u : static_cast<unsigned char>(key[0]);
  while (out_byte_ <= first) out_.starts[out_byte_++] = out_.start + out_.length;
  char head[record_head];
  put_u32(head, static_cast<std::uint32_t>(key.size()));
  put_u32(head + 4, static_cast<std::uint32_t>(bytes.size()));
  put_bytes(std::string_view(head, record_head));
  put_bytes(key);
  put_bytes(bytes);
}

sorter::run sorter::end_written_run() {
  // Flushes the rest; the remaining starts, up to index 256, then get the run's end, so that
  // starts[b + 1] also exists for byte 255.
  write_out(out_fd_, write_buffer_.data(), write_used_);
  write_used_ = 0;
  while (out_byte_ <= 256) out_.starts[out_byte_++] = out_.start + out_.length;
  return out_;
}

void sorter::spill_buffer() {
  if (entries_ == 0) return;
  sort_buffer();
  if (file_ < 0) {
    file_ = new_file();
    file_size_ = 0;
  }
  start_run(file_, file_size_);
  buffer_source records(buffer_.get(), buffer_.get() + memory_ - entries_ * entry_size, entries_);
  while (records.advance()) put_record(records.key, records.bytes);
  const run r = end_written_run();
  file_size_ += r.length;
  runs_.push_back(r);
  ++runs_written_;
  // Only the counters are reset; the allocation is kept for the records to come.
  used_ = 0;
  entries_ = 0;
}

// Merges groups of max_fan_in runs into one each, in a new file, until at most max_fan_in remain.
void sorter::merge_level() {
  // Groups are made of neighbouring runs and keep their order, so ties survive: 130 runs become
  // groups of 64, 64 and 2, hence 3 runs. The old file is still being read meanwhile, so the
  // output needs a file of its own.
  while (runs_.size() > max_fan_in) {
    const int target = new_file();
    std::uint64_t target_size = 0;
    std::vector<run> merged;
    for (std::size_t first = 0; first < runs_.size(); first += max_fan_in) {
      const std::size_t last = std::min(runs_.size(), first + max_fan_in);
      merge group;
      for (std::size_t i = first; i < last; ++i) {
        group.add(std::make_unique<run_source>(file_, runs_[i], min_read_buffer, space_.where()));
      }
      group.start();
      start_run(target, target_size);
      std::string_view key, bytes;
      while (group.next(&key, &bytes)) put_record(key, bytes);
      const run out = end_written_run();
      target_size += out.length;
      merged.push_back(out);
      ++runs_written_;
    }
    ::close(file_);
    file_ = target;
    file_size_ = target_size;
    runs_ = std::move(merged);
  }
}

void sorter::finish() {
  if (finished_) return;
  if (in_order_) end_run();
  finished_ = true;
  // The buffer's rest counts as one more input. With 63 runs it stays in memory; with 64 runs and
  // a non-empty buffer it is spilled, and the 65 runs are merged into 2.
  if (!runs_.empty() && runs_.size() + 1 > max_fan_in) {
    spill_buffer();
    merge_level();
  }
  // Swapping with an empty vector releases the memory, which clear() would not do, before the read
  // buffers are made.
  std::vector<char>().swap(write_buffer_);
  if (entries_ > 0) sort_buffer();
}

void sorter::finish_spilled() {
  if (finished_) return;
  if (in_order_) end_run();
  // Without runs the buffer is the only place the records are, so it is kept. Otherwise the spill
  // leaves entries_ at 0, and the readers no longer touch the freed buffer.
  if (!runs_.empty()) {
    spill_buffer();
    buffer_.reset();
  }
  finish();
}

bool sorter::next(std::string_view* key, std::string_view* bytes) {
  if (!finished_) finish();
  if (!all_) {
    all_ = std::make_unique<merge>();
    const std::size_t inputs = runs_.size();
    // With 16 MiB and 8 runs each gets 4 MiB / 8 = 512 KiB. The test for 0 avoids a division by
    // zero when nothing was spilled.
    const std::size_t read_buffer =
        inputs == 0 ? 0 : std::clamp(memory_ / 4 / inputs, min_read_buffer, max_read_buffer);
    for (const run& r : runs_) {
      all_->add(std::make_unique<run_source>(file_, r, read_buffer, space_.where()));
    }
    if (entries_ > 0) {
      all_->add(std::make_unique<buffer_source>(
          buffer_.get(), buffer_.get() + memory_ - entries_ * entry_size, entries_));
    }
    all_->start();
  }
  return all_->next(key, bytes);
}

// Two binary searches, which need the directory already sorted. The upper bound is computed as
// unsigned, so for byte 255 it looks for 256, finds none and yields entries_.
void sorter::buffer_group(unsigned char first, std::size_t* from, std::size_t* to) const {
  const char* directory = buffer_.get() + memory_ - entries_ * entry_size;
  const char* base = buffer_.get();
  // The first entry whose key's first byte is at least byte (an empty key's counted as 0).
  const auto least = [&](unsigned byte) {
    std::size_t low = 0;
    std::size_t high = entries_;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      const char* r = base + get_u32(directory + middle * entry_size);
      const unsigned b = get_u32(r) == 0 ? 0u : static_cast<unsigned char>(r[record_head]);
      if (b < byte) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  };
  *from = least(first);
  *to = least(first + 1u);
}

sorter::cursor sorter::group(unsigned char first, std::size_t read_buffer) const {
  if (!finished_) throw std::logic_error("a group read from a sort not finished");
  auto records = std::make_unique<merge>();
  const std::size_t size = std::max<std::size_t>(read_buffer, 4u << 10);
  for (const run& r : runs_) {
    // Only the start and length matter to run_source, so starts is left empty. A run with no key
    // of this byte gives length 0 and drops out in start().
    const run part{r.starts[first], r.starts[first + 1u] - r.starts[first], {}};
    records->add(std::make_unique<run_source>(file_, part, size, space_.where()));
  }
  if (entries_ > 0) {
    std::size_t from = 0;
    std::size_t to = 0;
    buffer_group(first, &from, &to);
    const char* directory = buffer_.get() + memory_ - entries_ * entry_size;
    records->add(
        std::make_unique<buffer_source>(buffer_.get(), directory + from * entry_size, to - from));
  }
  // Reads the first records at once, so a failed read can already throw here. The cursor borrows
  // the sorter's file and buffer and must not outlive it.
  records->start();
  return cursor(std::move(records));
}

}  // namespace spill
