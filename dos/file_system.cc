/*
 * Carries out the file_system interface with POSIX calls, handing out sinks and sources that close
 * their descriptors when destroyed. Opening for reading or writing goes through keep_if, which
 * judges the descriptor already opened and hands it on only when its kind is allowed. Failures
 * come back as null, nullopt, false or a negative number. guard_standard_descriptors must run
 * before other files are opened, or one of them may take number 0, 1 or 2 and receive output meant
 * for a standard stream.
 */
#include "dos/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "dos/case_blind_names.h"

namespace dos {
namespace {

// A sink that owns its descriptor closes it once, by close() or on destruction; one that borrows
// it leaves it open, and can still write after close().
class descriptor_sink_impl : public byte_sink {
 public:
  descriptor_sink_impl(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
  ~descriptor_sink_impl() override { close(); }

  bool write(const char* data, std::size_t size) override {
    if (descriptor_ < 0) return false;
    // A write may take only part of the data, so the rest is offered again; after a false return
    // some of it may already be written.
    while (size > 0) {
      ssize_t written = ::write(descriptor_, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  bool close() override {
    if (descriptor_ < 0 || !owned_) return true;
    int result = ::close(descriptor_);
    // Cleared even when closing failed, since the number may soon belong to another file. A later
    // close() then returns true, so only the first one reports the error, and the destructor drops
    // it.
    descriptor_ = -1;
    return result == 0;
  }

 private:
  int descriptor_;
  bool owned_;
};

class descriptor_source : public byte_source {
 public:
  explicit descriptor_source(int descriptor) : descriptor_(descriptor) {}
  ~descriptor_source() override { ::close(descriptor_); }

  long read(char* data, std::size_t size) override {
    for (;;) {
      ssize_t got = ::read(descriptor_, data, size);
      // Only an interrupted read is repeated; 0 at the end and -1 on failure go to the caller.
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
  }

 private:
  int descriptor_;
};

class host_file_system : public file_system {
 public:
  std::unique_ptr<byte_sink> create(const std::string& path) override {
    return open_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC);
  }

  std::unique_ptr<byte_sink> open_append(const std::string& path) override {
    return open_for_writing(path, O_WRONLY | O_CREAT | O_APPEND);
  }

  std::unique_ptr<byte_source> open_read(const std::string& path) override {
    int descriptor = open_regular_for_reading(path);
    if (descriptor < 0) return nullptr;
    return std::make_unique<descriptor_source>(descriptor);
  }

  std::optional<std::int64_t> file_size(const std::string& path) override {
    struct stat info;
    // stat follows links, so a link to a regular file counts, while a folder or device gives
    // nullopt.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
  }

  std::optional<file_time> modification_time(const std::string& path) override {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file_time{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  }

  bool make_directory(const std::string& path) override { return ::mkdir(path.c_str(), 0777) == 0; }

  std::optional<std::vector<std::string>> folder_names(const std::string& path) override {
    return host_folder_names(path);
  }

  bool remove_file(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

 private:
  static std::unique_ptr<byte_sink> open_for_writing(const std::string& path, int flags) {
    // The dos:: is needed: without it the name would mean this member function itself.
    int descriptor = dos::open_for_writing(path, flags);
    if (descriptor < 0) return nullptr;
    return std::make_unique<descriptor_sink_impl>(descriptor, true);
  }
};

// A descriptor opened without blocking, kept when its kind is one of those allowed: blocking again
// (so writes to a terminal or device wait as they should), or closed with errno EINVAL.
int keep_if(int descriptor, bool (*allowed)(mode_t)) {
  if (descriptor < 0) return -1;
  struct stat info;
  // Asking the descriptor rather than the path makes sure that the file tested is the one opened.
  if (::fstat(descriptor, &info) != 0 || !allowed(info.st_mode)) {
    ::close(descriptor);
    // Set after the close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return descriptor;
}

}  // namespace

int open_regular_for_reading(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before its kind could be
  // tested.
  return keep_if(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                 [](mode_t mode) { return S_ISREG(mode); });
}

int open_for_writing(const std::string& path, int flags) {
  return keep_if(::open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666),
                 [](mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); });
}

// A write to a pipe without a reader then fails with EPIPE, and the sink returns false, where the
// signal would end the process.
void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void guard_standard_descriptors() {
  // The lowest free descriptor is the one an open takes, so each closed one is filled in turn.
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    // When the open took the very number being filled, it must stay open; otherwise it is copied
    // there and the spare one closed.
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

file_system& host_files() {
  // Never destroyed, so code that runs during exit can still use it.
  static auto* host = new host_file_system;
  return *host;
}

std::unique_ptr<byte_sink> descriptor_sink(int descriptor) {
  return std::make_unique<descriptor_sink_impl>(descriptor, false);
}

}  // namespace dos
