#include "tools/sequential.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace btrutil {

sequential_writer::~sequential_writer() {
  if (out_ != nullptr) std::fclose(out_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool sequential_writer::open(const std::string& path, std::string* reason) {
  path_ = path;
  std::string pattern = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    *reason = std::string("cannot create a file beside ") + path + ": " + std::strerror(errno);
    return false;
  }
  temporary_ = pattern;
  // mkstemp makes the file private; give it the mode a plain new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  out_ = ::fdopen(fd, "wb");
  if (out_ == nullptr) {
    ::close(fd);
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool sequential_writer::write(const std::uint8_t* record, std::size_t length) {
  if (failed_) return false;
  const std::string head = std::to_string(length) + ",";
  if (std::fwrite(head.data(), 1, head.size(), out_) != head.size() ||
      (length > 0 && std::fwrite(record, 1, length, out_) != length) ||
      std::fwrite("\r\n", 1, 2, out_) != 2) {
    failed_ = true;
  }
  return !failed_;
}

bool sequential_writer::commit(std::string* reason) {
  if (!failed_ && std::fputc(0x1A, out_) == EOF) failed_ = true;
  const int error_before = failed_ ? errno : 0;
  const bool closed = std::fclose(out_) == 0;
  out_ = nullptr;
  if (failed_ || !closed) {
    *reason = std::string("cannot write ") + path_ + ": " +
              std::strerror(error_before != 0 ? error_before : errno);
    return false;
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *reason = std::string("cannot rename into ") + path_ + ": " + std::strerror(errno);
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace btrutil
