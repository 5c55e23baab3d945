/*
 * Decides which of two readers opens a path: the first bytes are read and compared with the SQLite
 * header, and everything that does not match, an unreadable file included, goes to the Btrieve
 * reader, whose error the caller then gets.
 */
#include "btrieve/record_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "btrieve/descriptor.h"
#include "btrieve/file.h"
#include "btrieve/sqlite_source.h"

namespace btrieve {

namespace {

// The first 16 bytes of every SQLite database.
constexpr char sqlite_header[] = "SQLite format 3";  // and its terminating NUL
constexpr std::size_t sqlite_header_size = sizeof sqlite_header;

}  // namespace

bool has_sqlite_header(const std::uint8_t* bytes, std::size_t size) {
  return size >= sqlite_header_size && std::memcmp(bytes, sqlite_header, sqlite_header_size) == 0;
}

bool is_sqlite_form(const std::string& path) {
  // As the engine opens files: never blocking, a regular file only.
  unique_descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  // The type is checked on the open descriptor, so it describes the very file read below.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::uint8_t head[sqlite_header_size];
  const ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
  // A failed read gives -1 and must be excluded before the cast; a short read of, say, 5 bytes
  // fails the size test.
  return got > 0 && has_sqlite_header(head, static_cast<std::size_t>(got));
}

std::unique_ptr<record_source> open_record_source(const std::string& path, error* err,
                                                  page_access access,
                                                  const source_options& options) {
  if (!path.empty() && is_sqlite_form(path)) return sqlite_source::open(path, err, options);
  return file::open(path, err, access, options.open_pages);
}

}  // namespace btrieve
