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

bool read_sequential(std::string_view bytes, std::vector<std::vector<std::uint8_t>>* records,
                     sequential_error* err) {
  records->clear();
  std::size_t at = 0;
  auto fail = [&](std::size_t offset, std::string reason) {
    if (err) *err = {records->size() + 1, offset, std::move(reason)};
    return false;
  };
  auto describe = [&](std::size_t offset) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char c = static_cast<unsigned char>(bytes[offset]);
    std::string s = "byte 0x";
    s += hex[c >> 4];
    s += hex[c & 15];
    return s;
  };
  while (at < bytes.size() && bytes[at] != 0x1A) {
    const std::size_t start = at;
    std::size_t length = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      length = length * 10 + static_cast<std::size_t>(bytes[at] - '0');
      if (length > max_sequential_record) {
        return fail(start, "record length above " + std::to_string(max_sequential_record));
      }
      ++at;
    }
    if (at == start) {
      return fail(at, "expected the record's length in digits, found " + describe(at));
    }
    if (at == bytes.size()) return fail(at, "the file ends after the record's length");
    if (bytes[at] != ',' && bytes[at] != ' ') {
      return fail(at, "expected a comma or a blank after the length, found " + describe(at));
    }
    ++at;
    if (bytes.size() - at < length) {
      return fail(start, "length " + std::to_string(length) + " runs past the end of the file (" +
                             std::to_string(bytes.size() - at) + " bytes left)");
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    std::vector<std::uint8_t> record(p, p + length);
    at += length;
    if (bytes.size() - at < 2 || bytes[at] != '\r' || bytes[at + 1] != '\n') {
      return fail(at, "missing CR LF after the record's " + std::to_string(length) + " bytes");
    }
    at += 2;
    records->push_back(std::move(record));
  }
  return true;
}

}  // namespace btrutil
