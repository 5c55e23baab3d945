// The ways a file is changed under its reader in the tests of a catalogue that changes while it
// is read, by the engine and by the whole program: cut shorter, grown, given another modification
// time, written over in place with other bytes (of the same size also with its modification time
// put back, so that only its change time tells), or replaced by a rename. Header only, so that the
// engine's tests use it without the support library (and the whole program it links).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace test_support {

enum class file_change {
  cut_to_nothing,
  cut_within_control_record,
  cut_by_a_page,
  cut_by_half,
  grown_by_a_page,
  modification_time_only,
  rewritten_same_size,
  rewritten_same_size_time_kept,  // its size and modification time as they were
  rewritten_other_size,
  renamed_over,  // the open file stays as it was
};

struct file_change_case {
  const char* name;
  file_change what;
};

namespace file_change_detail {

// Writes bytes over the file in place, as cp does: the same file, emptied, then written.
inline bool write_in_place(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

// Writes bytes over the file in place and puts its access and modification times back. Its change
// time cannot be put back; where the system's clock for it moves in coarse steps, the times are
// set again until the change time differs from the one before (within a second), as it does for
// any later change in real use.
inline bool write_in_place_keeping_times(const std::string& path, const std::string& bytes) {
  struct stat before;
  if (::stat(path.c_str(), &before) != 0 || !write_in_place(path, bytes)) return false;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  for (int tries = 0; tries < 1000; ++tries) {
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
    struct stat after;
    if (::stat(path.c_str(), &after) != 0) return false;
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      return true;
    }
    const timespec pause = {0, 1000000};  // a millisecond
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace file_change_detail

// Makes the change to the file at path, of `size` bytes in pages of page_size: same_size holds
// other bytes as long as the file, other_size bytes of another length, which the rewrites and the
// rename put in its place. False when a step of it fails.
inline bool make_file_change(file_change what, const std::string& path, std::size_t size,
                             std::size_t page_size, const std::string& same_size,
                             const std::string& other_size) {
  namespace detail = file_change_detail;
  switch (what) {
    case file_change::cut_to_nothing:
      return ::truncate(path.c_str(), 0) == 0;
    case file_change::cut_within_control_record:
      return ::truncate(path.c_str(), 100) == 0;
    case file_change::cut_by_a_page:
      return ::truncate(path.c_str(), static_cast<off_t>(size - page_size)) == 0;
    case file_change::cut_by_half:
      return ::truncate(path.c_str(), static_cast<off_t>(size / 2)) == 0;
    case file_change::grown_by_a_page:
      return ::truncate(path.c_str(), static_cast<off_t>(size + page_size)) == 0;
    case file_change::modification_time_only: {
      struct stat info;
      if (::stat(path.c_str(), &info) != 0) return false;
      const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec - 100, 0}};
      return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    }
    case file_change::rewritten_same_size:
      return detail::write_in_place(path, same_size);
    case file_change::rewritten_same_size_time_kept:
      return detail::write_in_place_keeping_times(path, same_size);
    case file_change::rewritten_other_size:
      return detail::write_in_place(path, other_size);
    case file_change::renamed_over: {
      const std::string fresh = path + ".new";
      return detail::write_in_place(fresh, same_size) &&
             std::rename(fresh.c_str(), path.c_str()) == 0;
    }
  }
  return false;
}

}  // namespace test_support
