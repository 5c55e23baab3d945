// Files for data a run keeps out of memory for a while (the search index's sorted runs).
//
// A temporary file is made in the folder for temporary files (TMPDIR when it names one, else
// /tmp), never in the site's folder, and has no name from the moment it exists (O_TMPFILE, or a
// name removed at once where the file system lacks it): whatever way the process ends, exit 90 or
// a kill included, nothing of it is left behind. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dos {

class temporary_file {
 public:
  // nullptr when no file can be made there.
  static std::unique_ptr<temporary_file> create();
  // The folder it is made in, for messages.
  static std::string folder();
  // A new descriptor of a file without a name in that folder, made the same way, for a caller that
  // manages the file itself (spill/); -1 with errno set when none can be made there.
  static int make_unnamed(const std::string& folder);

  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // Appends the bytes at the end; false when they could not all be written (a full disk).
  bool append(const void* data, std::size_t size);
  // Reads size bytes from offset; false when the file does not hold them all.
  bool read_at(std::uint64_t offset, void* data, std::size_t size) const;
  std::uint64_t size() const { return size_; }

 private:
  explicit temporary_file(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
  std::uint64_t size_ = 0;
};

}  // namespace dos
