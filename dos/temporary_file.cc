/*
 * Keeps a growing run of bytes on disk behind one descriptor, which create obtains and the
 * destructor closes. Appends go at size_ and reads at the offset the caller gives, neither moving
 * the descriptor's own file position, so the two can be mixed freely. Both loop until the whole
 * request is done or fails.
 */
#include "dos/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace dos {

std::string temporary_file::folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (tmpdir != nullptr && tmpdir[0] != '\0') return tmpdir;
  return "/tmp";
}

int temporary_file::make_unnamed(const std::string& where) {
#ifdef O_TMPFILE
  int descriptor = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor >= 0) return descriptor;
  // A file system without unnamed files gets a named one, removed at once; a folder that is not
  // there, or not writable, gets nothing.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string pattern = where + "/qx_www.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkostemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  name.push_back('\0');
  int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name.data());
  return named;
}

std::unique_ptr<temporary_file> temporary_file::create() {
  const int descriptor = make_unnamed(folder());
  if (descriptor < 0) return nullptr;
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<temporary_file>(new temporary_file(descriptor));
}

temporary_file::~temporary_file() { ::close(descriptor_); }

bool temporary_file::append(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::pwrite(descriptor_, bytes, size, static_cast<off_t>(size_));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
    // Advancing per piece places the next one: if 4 of 10 bytes go in at 100, the other 6 go at
    // 104.
    size_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool temporary_file::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::pread(descriptor_, bytes, size, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file came first; data may already be partly filled.
    if (got == 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace dos
