// The operating-system file services the program uses, behind one narrow interface.
//
// Everything the program reads or writes on disk goes through the file_system it is handed, so that
// tests can hand it a fake one (to fail the N-th create, write or close) without touching real
// permissions. The semantics are those of the original platform's file services:
//   create        a new empty file for writing, replacing an existing one
//   open_append   an existing file for appending, or a new one when it is missing
//   open_read     an existing regular file for reading
//   file_size     the size of an existing regular file
//   modification_time  when an existing regular file was last written
//   make_directory  one directory level; fails when it exists or its parent does not
//   folder_names  the names in a folder, to find files whose names differ in letter case
//                 (case_blind_names.h); where folders cannot be listed, only exact names are found
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dos {

// Destination of raw bytes. A failed write or close is reported, never hidden.
class byte_sink {
 public:
  virtual ~byte_sink() = default;
  virtual bool write(const char* data, std::size_t size) = 0;
  virtual bool close() = 0;
};

// A file's modification time, to the nanosecond where the system keeps it.
struct file_time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const file_time&) const = default;
};

// Source of raw bytes. read returns the number of bytes read, 0 at the end, -1 on an error.
class byte_source {
 public:
  virtual ~byte_source() = default;
  virtual long read(char* data, std::size_t size) = 0;
};

class file_system {
 public:
  virtual ~file_system() = default;
  virtual std::unique_ptr<byte_sink> create(const std::string& path) = 0;
  virtual std::unique_ptr<byte_sink> open_append(const std::string& path) = 0;
  virtual std::unique_ptr<byte_source> open_read(const std::string& path) = 0;
  virtual std::optional<std::int64_t> file_size(const std::string& path) = 0;
  // nullopt when there is no such regular file, or the file system keeps no times.
  virtual std::optional<file_time> modification_time(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  virtual bool make_directory(const std::string& path) = 0;
  // "." and ".." left out; nullopt when the folder cannot be read.
  virtual std::optional<std::vector<std::string>> folder_names(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Removes a file (never a folder); false when it is not removed.
  virtual bool remove_file(const std::string& path) {
    (void)path;
    return false;
  }
};

// The real file services of the host system, made once for the process. They may be used from
// several threads at once, as the search index's threads write its parts; a file system a test
// hands a run is used so only by a run that writes a search index.
file_system& host_files();

// The host's opens under those rules, for every program of the project: the descriptor (close on
// exec, blocking again once it is known to be safe), or -1 with errno set (EINVAL for a file of
// the wrong kind). open_for_writing takes O_CREAT, O_TRUNC or O_APPEND in flags and adds
// O_WRONLY; a FIFO or block device is never truncated, as its open fails first or its kind is
// seen before any write.
int open_regular_for_reading(const std::string& path);
int open_for_writing(const std::string& path, int flags);

// Descriptors 0, 1 and 2 that are closed at start are opened on /dev/null, so that no file the
// program opens later takes the place of standard input, output or error. Called first in main.
void guard_standard_descriptors();

// A pipe whose reader has gone (standard output into a pager that was quit) makes writes to it
// fail instead of ending the process by a signal: the run goes on, and its files are written.
void ignore_broken_pipes();

// Standard output and standard error as byte sinks (file descriptors 1 and 2).
std::unique_ptr<byte_sink> descriptor_sink(int descriptor);

}  // namespace dos
