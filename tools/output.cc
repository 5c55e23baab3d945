#include "tools/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "btrieve/record_source.h"
#include "dos/file_system.h"

namespace btrutil {
namespace {

// Links followed before a name is taken as a loop, as the system's own limit.
constexpr int most_links = 40;

// What a file of this kind is called when it is refused as an output; nullptr when it is taken.
const char* refused_kind(mode_t mode) {
  // The wording fits the sentence open builds, "PATH is a FIFO, not a file to write". Regular
  // files and character devices fall through to nullptr.
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return nullptr;
}

// The name a symbolic link points to, relative to the folder the link is in.
std::string link_target(const std::string& link, const std::string& points_to) {
  // An absolute target stands alone; a relative one is resolved from the link's folder, not the
  // working directory: link "data/a" pointing to "b" gives "data/b".
  if (!points_to.empty() && points_to[0] == '/') return points_to;
  const std::size_t slash = link.rfind('/');
  return slash == std::string::npos ? points_to : link.substr(0, slash + 1) + points_to;
}

// Names tried beside an existing output before a command gives up.
constexpr int most_salvage_names = 100;

// Renames from to to unless something stands under to (false with errno EEXIST then). Where the
// file system cannot rename so, a hard link and the removal of the old name do the same.
bool rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// One write may take only part of the data: of 100 bytes with 60 taken, the loop goes on with the
// remaining 40. An interrupted call is repeated.
bool write_all(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(descriptor, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// After a commit that succeeded both members are already reset, so this acts only on an abandoned
// or failed output.
output_file::~output_file() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

// Returns false so that callers can report and leave in one statement.
bool output_file::fail(std::string* reason, const std::string& what, int code) {
  *reason = what + ": " + std::strerror(code);
  return false;
}

bool output_file::open(const std::string& path, std::string* reason) {
  path_ = path;
  target_ = path;
  struct stat info;
  bool exists = false;
  for (int links = 0;; ++links) {
    if (::lstat(target_.c_str(), &info) != 0) {
      if (errno != ENOENT) return fail(reason, "cannot write " + path, errno);
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      break;
    }
    if (links == most_links) return fail(reason, "cannot write " + path, ELOOP);
    std::string points_to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(target_.c_str(), points_to.data(), points_to.size());
    if (n < 0) return fail(reason, "cannot write " + path, errno);
    points_to.resize(static_cast<std::size_t>(n));
    target_ = link_target(target_, points_to);
  }
  if (exists) {
    if (const char* kind = refused_kind(info.st_mode)) {
      *reason = path + " is " + kind + ", not a file to write; left as it is";
      return false;
    }
    // btrutil never writes a file of the SQLite form: that database is the board's live one.
    if (S_ISREG(info.st_mode) && btrieve::is_sqlite_form(target_)) {
      *reason = path + " is an SQLite database, which btrutil does not write; left as it is";
      return false;
    }
    if (S_ISCHR(info.st_mode)) {
      // A device is written as it stands (never truncated nor replaced); what was opened is
      // checked once more through the descriptor, so nothing can take the name in between.
      const int descriptor = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (descriptor < 0) return fail(reason, "cannot write " + path, errno);
      if (::fstat(descriptor, &info) != 0 || !S_ISCHR(info.st_mode)) {
        ::close(descriptor);
        *reason = path + " changed while it was opened; nothing written";
        return false;
      }
      ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
      descriptor_ = descriptor;
      return true;
    }
  }
  std::string pattern = target_ + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return fail(reason, "cannot create a file beside " + path, errno);
  temporary_ = std::move(pattern);  // a move: nothing can fail between the file and its name
  descriptor_ = descriptor;
  // mkstemp makes the file private; give it the mode a plain new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return true;
}

bool output_file::write(const void* data, std::size_t size) {
  if (error_ != 0 || descriptor_ < 0) return false;
  // A write that returns 0 sets no errno, so EIO stands in when errno is zero; error_ must be
  // nonzero to mark the failure.
  if (!write_all(descriptor_, static_cast<const char*>(data), size)) error_ = errno ? errno : EIO;
  return error_ == 0;
}

bool output_file::finish(std::string* reason) {
  if (descriptor_ < 0) return fail(reason, "cannot write " + path_, EBADF);
  const bool closed = ::close(descriptor_) == 0;
  const int close_error = errno;
  descriptor_ = -1;
  finished_ = true;
  if (error_ != 0) return fail(reason, "cannot write " + path_, error_);
  if (!closed) return fail(reason, "cannot write " + path_, close_error);
  return true;
}

bool output_file::place(std::string* reason) {
  if (!finished_ || error_ != 0) return fail(reason, "cannot write " + path_, EBADF);
  if (temporary_.empty()) return true;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return fail(reason, "cannot rename into " + path_, errno);
  }
  temporary_.clear();
  return true;
}

bool output_file::commit(std::string* reason) { return finish(reason) && place(reason); }

bool output_file::commit_keeping_existing(std::string* beside, std::string* reason) {
  beside->clear();
  if (!finish(reason)) return false;
  if (temporary_.empty()) return true;  // a device
  // The first name that nothing stands under, taken in one step that never replaces a file.
  for (int n = 1; n <= most_salvage_names; ++n) {
    const std::string name =
        n == 1 ? target_ : target_ + ".salvage" + (n == 2 ? "" : "." + std::to_string(n - 1));
    if (rename_without_replacing(temporary_, name)) {
      temporary_.clear();
      if (n > 1) *beside = name;
      return true;
    }
    if (errno != EEXIST) return fail(reason, "cannot rename into " + name, errno);
  }
  return fail(reason, "cannot find a free name beside " + path_, EEXIST);
}

bool write_output(const std::string& path, const std::uint8_t* data, std::size_t size,
                  std::string* reason) {
  output_file out;
  if (!out.open(path, reason)) return false;
  out.write(data, size);  // a failed write is reported by commit
  return out.commit(reason);
}

bool write_btrieve_file(const std::string& path, const btrieve::file_definition& def,
                        const std::vector<btrieve::record_bytes>& records,
                        btrieve::write_error* err) {
  std::vector<std::uint8_t> image;
  // The image is complete in memory before the output is opened, so records that are refused leave
  // the path untouched.
  if (!btrieve::build_file(def, records, &image, err)) return false;
  std::string reason;
  if (write_output(path, image.data(), image.size(), &reason)) return true;
  err->status = 25;
  err->reason = reason;
  // Zero means no record is to blame, as the failure concerns the file as a whole.
  err->record = err->earlier_record = 0;
  return false;
}

bool same_file(const std::string& output, const std::string& other) {
  struct stat out;
  if (::stat(output.c_str(), &out) == 0) {
    struct stat in;
    return ::stat(other.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  }
  namespace fs = std::filesystem;
  auto resolved = [](const std::string& path, fs::path* out) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return false;
    *out = fs::weakly_canonical(absolute, error);
    return !error;
  };
  fs::path out_path, other_path;
  return resolved(output, &out_path) && resolved(other, &other_path) && out_path == other_path;
}

bool output_is_an_input(const std::string& output, const std::vector<std::string>& inputs,
                        std::string* reason) {
  for (const std::string& input : inputs) {
    if (same_file(output, input)) {
      *reason =
          output + " is the input " + input + " (the same file); nothing read, nothing written";
      return true;
    }
  }
  return false;
}

int open_input(const std::string& path, std::string* reason) {
  const int descriptor = dos::open_regular_for_reading(path);
  if (descriptor < 0) {
    *reason = errno == EINVAL ? "not a regular file"
                              : std::string("cannot open: ") + std::strerror(errno);
  }
  return descriptor;
}

bool read_input(const std::string& path, std::size_t limit, std::string* bytes, std::string* reason,
                bool* too_long) {
  const int descriptor = open_input(path, reason);
  if (descriptor < 0) return false;
  bytes->clear();
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(descriptor, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::string("cannot read: ") + std::strerror(errno);
      ::close(descriptor);
      return false;
    }
    if (n == 0) break;
    if (bytes->size() + static_cast<std::size_t>(n) > limit) {
      *reason = "longer than " + std::to_string(limit) + " bytes";
      if (too_long != nullptr) *too_long = true;
      ::close(descriptor);
      return false;
    }
    bytes->append(piece, static_cast<std::size_t>(n));
  }
  ::close(descriptor);
  return true;
}

}  // namespace btrutil
