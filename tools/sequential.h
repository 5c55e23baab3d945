// The classic sequential file: each record as its length in decimal digits, a comma, the
// record's bytes unchanged, CR LF; after the last record one Ctrl-Z (0x1A).
//
// The writer writes its output as tools/output.h says (beside the target and renamed into place
// on commit, so a save that fails half-way leaves no partial file behind; a device straight).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output.h"

namespace btrutil {

class sequential_writer {
 public:
  // Starts writing; false with a reason when the output is refused or cannot be made.
  bool open(const std::string& path, std::string* reason);
  bool write(const std::uint8_t* record, std::size_t length);
  // Writes the end mark, closes and renames into place.
  bool commit(std::string* reason);
  // The same, but an existing file under the name is left as it is and the output goes beside it
  // (output_file::commit_keeping_existing, which names it in *beside).
  bool commit_keeping_existing(std::string* beside, std::string* reason);

 private:
  bool flush();
  void end();

  output_file out_;
  std::vector<char> buffer_;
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

// Reads the records one by one from a descriptor, in pieces: memory grows only with the record
// being read, which is never longer than the limit given. A length above the limit is refused at
// the record's offset as soon as its digits pass it, so an endless or huge input of garbage ends
// at once.
class sequential_reader {
 public:
  // record_limit: the longest record accepted (at most max_sequential_record); limit_reason, when
  // not empty, is added to the refusal of a longer one.
  sequential_reader(int descriptor, std::size_t record_limit, std::string limit_reason = "");
  // Reads from bytes held in memory instead.
  sequential_reader(std::string_view bytes, std::size_t record_limit);
  sequential_reader(const sequential_reader&) = delete;
  sequential_reader& operator=(const sequential_reader&) = delete;

  // 1 with the next record, 0 at the end, -1 with the fault.
  int next(std::vector<std::uint8_t>* record, sequential_error* err);

 private:
  int peek();  // the next byte, -1 at the end of the data, -2 on a read error
  int take();
  bool refill();

  int descriptor_ = -1;
  std::string_view memory_;
  bool from_memory_ = false;
  std::vector<char> buffer_;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;  // of the byte at position_ in the input
  std::size_t records_ = 0;
  int read_error_ = 0;
  bool at_end_ = false;
  std::size_t limit_;
  std::string limit_reason_;
};

// Every record of bytes held in memory.
bool read_sequential(std::string_view bytes, std::vector<std::vector<std::uint8_t>>* records,
                     sequential_error* err);

}  // namespace btrutil
