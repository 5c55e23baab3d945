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
#include <string_view>
#include <vector>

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

// Reading sequential files (btrutil load). Besides the form above, a blank may stand in place
// of the comma, and the file may end cleanly after a record's CR LF without the Ctrl-Z. A record
// may hold any byte, CR, LF, commas and Ctrl-Z included: the reader counts bytes and never looks
// for a delimiter inside a record. Anything after the Ctrl-Z is not read.
struct sequential_error {
  std::size_t record = 0;  // 1-based number of the record at fault
  std::size_t offset = 0;  // byte offset in the file where the fault was found
  std::string reason;
};

// Longest record accepted: above any record a Btrieve file can hold.
constexpr std::size_t max_sequential_record = 16 * 1024 * 1024;

bool read_sequential(std::string_view bytes, std::vector<std::vector<std::uint8_t>>* records,
                     sequential_error* err);

}  // namespace btrutil
