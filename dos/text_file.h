// Text-mode files as the original platform had them.
//
// Writing: every "\n" written becomes CR LF on disk (line_ends::crlf); console streams keep plain
// line feeds (line_ends::lf). Output is buffered like standard I/O; a failed write or close is kept
// in the writer's error flag and reported by flush and close, so a caller can tell a full disk from
// success. Every writer still open when the process exits is flushed by the normal process exit, so
// a run that ends early keeps everything written before.
//
// Reading: CR LF becomes "\n", a lone CR or LF passes through as it is, and the first Ctrl-Z (0x1A)
// ends the file. read_line takes at most size - 1 characters, like the standard line read into a
// 256-byte buffer: a longer line comes back in pieces, and a NUL byte read stays in the buffer (so
// it ends the text of its piece for anyone who reads the buffer as a NUL-terminated string).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "dos/file_system.h"

namespace dos {

enum class line_ends { crlf, lf };

class text_writer {
 public:
  // Output is collected in a buffer of this size and written whenever it is full.
  static constexpr std::size_t buffer_limit = 32768;

  text_writer(std::unique_ptr<byte_sink> sink, line_ends ends, bool write_through = false);
  ~text_writer();
  text_writer(const text_writer&) = delete;
  text_writer& operator=(const text_writer&) = delete;

  // The common case, a short text without line feeds into a writer with room, stays inline.
  void put(std::string_view text) {
    if (ends_ == line_ends::crlf && text.size() == 1 && text[0] == '\n' && room() >= 2 &&
        !write_through_) {
      buffer_[used_] = '\r';
      buffer_[used_ + 1] = '\n';
      used_ += 2;
      if (used_ == buffer_limit) flush();
      return;
    }
    if (text.size() <= room() && !write_through_ &&
        (ends_ == line_ends::lf || std::memchr(text.data(), '\n', text.size()) == nullptr)) {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
      if (used_ == buffer_limit) flush();
      return;
    }
    put_slowly(text);
  }
  void put(char c) {
    if (room() > 0 && !write_through_ && c != '\n') {
      buffer_[used_++] = c;
      if (used_ == buffer_limit) flush();
      return;
    }
    put_slowly(std::string_view(&c, 1));
  }
  // The bytes that end a line in what this writer writes: CR LF or a plain line feed.
  std::string_view line_end() const { return ends_ == line_ends::crlf ? "\r\n" : "\n"; }
  // A text that needs no line-end translation: one the caller knows to hold no line feed, or one
  // whose line ends it has written as line_end() gives them. It goes in as it is, unsearched.
  void put_as_is(std::string_view text) {
    if (text.size() <= room() && !write_through_) {
      std::memcpy(buffer_.get() + used_, text.data(), text.size());
      used_ += text.size();
      if (used_ == buffer_limit) flush();
      return;
    }
    put_slowly(text, /*translate=*/false);
  }
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprint(const char* format, std::va_list arguments);

  // Writes what is buffered; false once any write has failed.
  bool flush();
  // Flushes and closes; false when any write or the close failed. Later output is dropped.
  bool close();
  bool failed() const { return failed_; }
  bool is_open() const { return sink_ != nullptr; }

  // Flushes every writer still open (the process exit does this too).
  static void flush_all();

 private:
  // Room left in the buffer; none once the writer is closed, so that later output goes the slow
  // way, where it is dropped.
  std::size_t room() const { return sink_ ? buffer_limit - used_ : 0; }
  // Puts text through the buffer, flushing it whenever it fills; with translate, every line feed
  // becomes the writer's line end.
  void put_slowly(std::string_view text, bool translate = true);
  void append_raw(const char* data, std::size_t size);

  std::unique_ptr<byte_sink> sink_;
  line_ends ends_;
  bool write_through_;
  bool failed_ = false;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

class text_reader {
 public:
  explicit text_reader(std::unique_ptr<byte_source> source);

  // The next character after text-mode translation, or -1 at the end (Ctrl-Z, the end of the data
  // or a read error).
  int get();
  // Reads one line (through its "\n") or size - 1 characters, whichever comes first, into buffer,
  // NUL-terminated. False when the end came before any character.
  bool read_line(char* buffer, std::size_t size);
  bool failed() const { return failed_; }

 private:
  int next_byte();
  int peek_byte();

  std::unique_ptr<byte_source> source_;
  char data_[16384];
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// Text files through a file system; nullptr when the file cannot be opened or created.
std::unique_ptr<text_writer> create_text_file(file_system& files, const std::string& path);
std::unique_ptr<text_writer> append_text_file(file_system& files, const std::string& path);
std::unique_ptr<text_reader> open_text_file(file_system& files, const std::string& path);

// Standard output and standard error, with plain line feeds. Standard output is buffered unless it
// is a terminal; standard error is never buffered, and standard output is flushed before anything
// goes to standard error so that a shared terminal shows both in the order they were written.
text_writer& console();
text_writer& error_console();

}  // namespace dos
