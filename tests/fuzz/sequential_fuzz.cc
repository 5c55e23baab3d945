// Fuzz target: btrutil's reader of sequential files on any bytes. What it accepts must come back
// unchanged when written again in the classic form (length, comma, bytes, CR LF; Ctrl-Z at the
// end) and read once more; what it refuses must be refused at an offset inside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sequential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::vector<std::uint8_t>> records;
  btrutil::sequential_error err;
  if (!btrutil::read_sequential(bytes, &records, &err)) {
    if (err.offset > size || err.reason.empty()) __builtin_trap();
    return 0;
  }
  std::size_t total = 0;
  for (const auto& r : records) total += r.size();
  if (total > size) __builtin_trap();

  std::string again;
  for (const auto& r : records) {
    again += std::to_string(r.size());
    again += ',';
    again.append(r.begin(), r.end());
    again += "\r\n";
  }
  again += '\x1a';
  std::vector<std::vector<std::uint8_t>> reread;
  if (!btrutil::read_sequential(again, &reread, &err) || reread != records) __builtin_trap();
  return 0;
}
