/*
 * Collects program output in per-writer buffers on its way to byte sinks, and turns bytes from a
 * source back into text lines. The inline put functions in the header handle text that fits; the
 * rest comes through put_slowly, append_raw and flush, where a failed write is remembered. Open
 * writers stand in one locked list that an exit handler walks, so buffered text still goes out on
 * a normal exit. Reading is layered: read_line calls get, which joins CR LF using the one-byte
 * lookahead of peek_byte.
 */
#include "dos/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace dos {
namespace {

constexpr int ctrl_z = 0x1A;

void flush_at_exit() { text_writer::flush_all(); }

// Writers that are open; never destroyed, so the exit handler, registered with the list, can run
// after static destructors. Writers are opened and closed on several threads (the search index
// writes its parts on threads of its own), so the list is kept under a lock.
std::vector<text_writer*>& open_writers() {
  // The initializer runs once, at the first registration, so the exit handler is registered once
  // as well.
  static auto* writers = [] {
    std::atexit(flush_at_exit);
    return new std::vector<text_writer*>;
  }();
  return *writers;
}

// Never destroyed, like the list, because the exit handler takes this lock too.
std::mutex& open_writers_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void register_writer(text_writer* writer) {
  std::lock_guard<std::mutex> lock(open_writers_lock());
  open_writers().push_back(writer);
}

void unregister_writer(text_writer* writer) {
  std::lock_guard<std::mutex> lock(open_writers_lock());
  auto& writers = open_writers();
  writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
}

}  // namespace

// Registration comes last, when every member is set, since flush_all on another thread can reach
// the writer as soon as it is listed.
text_writer::text_writer(std::unique_ptr<byte_sink> sink, line_ends ends, bool write_through)
    : sink_(std::move(sink)),
      ends_(ends),
      write_through_(write_through),
      buffer_(new char[buffer_limit]) {
  register_writer(this);
}

// Closing comes first, while the sink can still take the buffered text; leaving the list before
// the members go keeps flush_all from reaching a destroyed writer.
text_writer::~text_writer() {
  close();
  unregister_writer(this);
}

// The buffer is never left full, so each pass copies at least one byte: 40000 bytes into an empty
// buffer go out as 32768, and 7232 stay buffered.
void text_writer::append_raw(const char* data, std::size_t size) {
  if (!sink_) return;
  while (size > 0) {
    const std::size_t n = std::min(size, buffer_limit - used_);
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
    if (used_ == buffer_limit) flush();
  }
}

void text_writer::put_slowly(std::string_view text, bool translate) {
  if (ends_ == line_ends::lf || !translate) {
    append_raw(text.data(), text.size());
  } else {
    while (!text.empty()) {
      // Each line feed is replaced whatever stands before it: "a\nb" gives a, CR LF, b, and a text
      // that already holds CR LF gets CR CR LF.
      const void* found = std::memchr(text.data(), '\n', text.size());
      if (found == nullptr) {
        append_raw(text.data(), text.size());
        break;
      }
      const auto line_feed =
          static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      append_raw(text.data(), line_feed);
      append_raw("\r\n", 2);
      text.remove_prefix(line_feed + 1);
    }
  }
  if (write_through_) flush();
}

void text_writer::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  vprint(format, arguments);
  va_end(arguments);
}

void text_writer::vprint(const char* format, std::va_list arguments) {
  char small[1024];
  std::va_list copy;
  // The first vsnprintf uses up arguments, so a second pass for a long text needs its own copy.
  va_copy(copy, arguments);
  int length = std::vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(copy);
    return;
  }
  // The length leaves out the terminating NUL: 1023 characters still fit in small, 1024 take the
  // second pass with a buffer of 1025.
  if (static_cast<std::size_t>(length) < sizeof small) {
    put(std::string_view(small, static_cast<std::size_t>(length)));
  } else {
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, copy);
    put(std::string_view(large.data(), static_cast<std::size_t>(length)));
  }
  va_end(copy);
}

bool text_writer::flush() {
  if (sink_ && used_ > 0) {
    // After one failure nothing more is written, but the buffer is still emptied, because
    // append_raw relies on finding room after a flush.
    if (!failed_ && !sink_->write(buffer_.get(), used_)) failed_ = true;
    used_ = 0;
  }
  return !failed_;
}

bool text_writer::close() {
  // A repeated close only gives the remembered result again.
  if (!sink_) return !failed_;
  flush();
  if (!sink_->close()) failed_ = true;
  sink_.reset();
  return !failed_;
}

void text_writer::flush_all() {
  // Held for the whole pass, so no writer can leave the list and be destroyed while it is flushed;
  // closed writers have no sink and write nothing.
  std::lock_guard<std::mutex> lock(open_writers_lock());
  for (text_writer* writer : open_writers()) writer->flush();
}

text_reader::text_reader(std::unique_ptr<byte_source> source) : source_(std::move(source)) {}

// Looks at the next byte without taking it, refilling data_ once it is used up. The end is sticky:
// after at_end_ is set the source is not read again.
int text_reader::peek_byte() {
  if (at_end_) return -1;
  if (position_ == filled_) {
    long got = source_->read(data_, sizeof data_);
    if (got <= 0) {
      if (got < 0) failed_ = true;
      at_end_ = true;
      return -1;
    }
    position_ = 0;
    filled_ = static_cast<std::size_t>(got);
  }
  // Through unsigned char, a byte 0xFF comes back as 255 and cannot be mistaken for the -1 of the
  // end.
  int c = static_cast<unsigned char>(data_[position_]);
  if (c == ctrl_z) {
    at_end_ = true;
    return -1;
  }
  return c;
}

int text_reader::next_byte() {
  int c = peek_byte();
  if (c >= 0) ++position_;
  return c;
}

int text_reader::get() {
  int c = next_byte();
  // The CR is already taken, so the lookahead may refill the buffer: a pair split between two
  // reads is still joined.
  if (c == '\r' && peek_byte() == '\n') {
    ++position_;
    return '\n';
  }
  return c;
}

bool text_reader::read_line(char* buffer, std::size_t size) {
  std::size_t count = 0;
  // Keeps one place for the NUL. With size 256, a line of 255 characters fills the buffer and its
  // "\n" comes alone from the next call; size 1 gives an empty string and false.
  while (count + 1 < size) {
    int c = get();
    if (c < 0) break;
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (size > 0) buffer[count] = '\0';
  return count > 0;
}

std::unique_ptr<text_writer> create_text_file(file_system& files, const std::string& path) {
  auto sink = files.create(path);
  if (!sink) return nullptr;
  return std::make_unique<text_writer>(std::move(sink), line_ends::crlf);
}

std::unique_ptr<text_writer> append_text_file(file_system& files, const std::string& path) {
  auto sink = files.open_append(path);
  if (!sink) return nullptr;
  return std::make_unique<text_writer>(std::move(sink), line_ends::crlf);
}

std::unique_ptr<text_reader> open_text_file(file_system& files, const std::string& path) {
  auto source = files.open_read(path);
  if (!source) return nullptr;
  return std::make_unique<text_reader>(std::move(source));
}

namespace {

// Standard error, which first flushes standard output so a shared terminal keeps the order.
class error_sink : public byte_sink {
 public:
  bool write(const char* data, std::size_t size) override {
    console().flush();
    return inner_->write(data, size);
  }
  bool close() override { return true; }

 private:
  std::unique_ptr<byte_sink> inner_ = descriptor_sink(2);
};

}  // namespace

text_writer& console() {
  // Allocated and never deleted, so it stays in the list of open writers for the exit handler to
  // flush.
  static auto* writer =
      new text_writer(descriptor_sink(1), line_ends::lf, /*write_through=*/isatty(1) == 1);
  return *writer;
}

text_writer& error_console() {
  static auto* writer =
      new text_writer(std::make_unique<error_sink>(), line_ends::lf, /*write_through=*/true);
  return *writer;
}

}  // namespace dos
