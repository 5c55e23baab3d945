#include "btrieve/page_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "btrieve/descriptor.h"

namespace btrieve {
namespace {

file_identity identity_of(const struct stat& info) {
  return {static_cast<std::int64_t>(info.st_size),     static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),     {info.st_mtim.tv_sec, info.st_mtim.tv_nsec},
          {info.st_ctim.tv_sec, info.st_ctim.tv_nsec}, static_cast<std::uint64_t>(info.st_nlink)};
}

// The file's descriptor, read with pread.
class descriptor_pages : public page_source {
 public:
  explicit descriptor_pages(unique_descriptor fd) : fd_(std::move(fd)) {}

  int read(std::uint8_t* target, std::size_t length, std::uint64_t offset,
           std::size_t* got) override {
    std::size_t done = 0;
    int code = 0;
    while (done < length) {
      const ssize_t n =
          ::pread(fd_.get(), target + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) code = errno;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    *got = done;
    return code;
  }

  int identity(file_identity* now) override {
    struct stat info;
    if (::fstat(fd_.get(), &info) != 0) return errno;
    *now = identity_of(info);
    return 0;
  }

  std::unique_ptr<page_source> another() override {
    unique_descriptor fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0) return nullptr;
    return std::make_unique<descriptor_pages>(std::move(fd));
  }

  void forget_before(std::uint64_t end) override {
    ::posix_fadvise(fd_.get(), 0, static_cast<off_t>(end), POSIX_FADV_DONTNEED);
  }

  void will_need(std::uint64_t offset, std::size_t length) override {
    ::posix_fadvise(fd_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_WILLNEED);
  }

  void read_scattered(bool scattered) override {
    ::posix_fadvise(fd_.get(), 0, 0, scattered ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
  }

  bool read_if_held(std::uint8_t* target, std::size_t length, std::uint64_t offset) override {
#ifdef RWF_NOWAIT
    iovec part{target, length};
    return ::preadv2(fd_.get(), &part, 1, static_cast<off_t>(offset), RWF_NOWAIT) > 0;
#else
    (void)target;
    (void)length;
    (void)offset;
    return false;
#endif
  }

 private:
  unique_descriptor fd_;
};

}  // namespace

std::unique_ptr<page_source> open_file_pages(const std::string& path, error* err) {
  if (path.empty()) {
    fail(err, status_invalid_file_name, "empty file name");
    return nullptr;
  }
  // Reading leaves the access time alone where the owner may ask for that: a walk that reads the
  // pages out of order would otherwise have each read check whether the time is to be updated.
  // The open never blocks (a FIFO in the file's place would wait for a writer); what it opened is
  // looked at through the descriptor, so nothing can be put in its place in between.
  constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#ifdef O_NOATIME
  int fd = ::open(path.c_str(), flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
#else
  const int fd = ::open(path.c_str(), flags);
#endif
  if (fd < 0) {
    const int code = errno;
    fail(err, code == ENOENT || code == ENOTDIR ? status_file_not_found : status_io_error,
         std::string("cannot open: ") + std::strerror(code));
    return nullptr;
  }
  // From here on the descriptor is closed on every way out, an allocation that fails included.
  unique_descriptor owned(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    fail(err, status_not_btrieve, "not a regular file");
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<descriptor_pages>(std::move(owned));
}

}  // namespace btrieve
