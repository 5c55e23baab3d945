// Reading sequential files, the classic record exchange format of btrutil load:
//
//   record    := length separator bytes CR LF
//   length    := decimal ASCII digits, the number of bytes that follow the separator
//   separator := ',' or ' '
//   end       := one Ctrl-Z (0x1A) after the last record, or the end of the file
//
// A record may hold any byte, CR, LF, commas and Ctrl-Z included: the reader counts bytes and
// never looks for a delimiter inside a record. Anything after the Ctrl-Z is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct sequential_error {
  std::size_t record = 0;  // 1-based number of the record at fault
  std::size_t offset = 0;  // byte offset in the file where the fault was found
  std::string reason;
};

// Longest record accepted: above any record a Btrieve file can hold.
constexpr std::size_t max_sequential_record = 16 * 1024 * 1024;

bool read_sequential(std::string_view bytes, std::vector<std::vector<std::uint8_t>>* records,
                     sequential_error* err);

}  // namespace tools
