// The operating-system file services the program uses, behind one narrow interface.
//
// Everything the program reads or writes on disk goes through the file_system in use, so that tests
// can put a fake one behind it (to fail the N-th create, write or close) without touching real
// permissions. The semantics are those of the original platform's file services:
//   create        a new empty file for writing, replacing an existing one
//   open_append   an existing file for appending, or a new one when it is missing
//   open_read     an existing regular file for reading (a directory cannot be opened)
//   file_size     the size of an existing file
//   make_directory  one directory level; fails when it exists or its parent does not
//   folder_names  the names in a folder, to find files whose names differ in letter case
//                 (case_blind_names.h); where folders cannot be listed, only exact names are found
#pragma once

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
  virtual bool make_directory(const std::string& path) = 0;
  // "." and ".." left out; nullopt when the folder cannot be read.
  virtual std::optional<std::vector<std::string>> folder_names(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
};

// The real file services of the host system.
file_system& host_files();

// The file system in use: the host's unless a test has put another in place.
file_system& files();
// Puts another file system in place (nullptr restores the host's). The caller keeps ownership.
void use_files(file_system* replacement);

// Standard output and standard error as byte sinks (file descriptors 1 and 2).
std::unique_ptr<byte_sink> descriptor_sink(int descriptor);

}  // namespace dos
