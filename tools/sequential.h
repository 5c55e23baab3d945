// The classic sequential file: each record as its length in decimal digits, a comma, the
// record's bytes unchanged, CR LF; after the last record one Ctrl-Z (0x1A).
//
// The writer writes to a temporary file beside the target and renames it into place on commit,
// so a save that fails half-way leaves no partial file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace btrutil {

class sequential_writer {
 public:
  sequential_writer() = default;
  ~sequential_writer();  // removes the temporary file unless committed
  sequential_writer(const sequential_writer&) = delete;
  sequential_writer& operator=(const sequential_writer&) = delete;

  // Starts writing; false with a reason when the temporary file cannot be made.
  bool open(const std::string& path, std::string* reason);
  bool write(const std::uint8_t* record, std::size_t length);
  // Writes the end mark, closes and renames into place.
  bool commit(std::string* reason);

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* out_ = nullptr;
  bool failed_ = false;
};

}  // namespace btrutil
