/*
 * Parses a whole sequential file held in memory in one pass, with at as the index of the next
 * unread byte. Each round reads a length, its separator, the bytes and CR LF, then adds the
 * record. A fault ends the pass but leaves the earlier records in place, and their count gives the
 * faulty record's number.
 */
#include "tools/sequential_reader.h"

namespace tools {

bool read_sequential(std::string_view bytes, std::vector<std::vector<std::uint8_t>>* records,
                     sequential_error* err) {
  records->clear();
  std::size_t at = 0;
  auto fail = [&](std::size_t offset, std::string reason) {
    if (err) *err = {records->size() + 1, offset, std::move(reason)};
    return false;
  };
  auto describe = [&](std::size_t offset) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char c = static_cast<unsigned char>(bytes[offset]);
    std::string s = "byte 0x";
    s += hex[c >> 4];
    s += hex[c & 15];
    return s;
  };
  while (at < bytes.size() && bytes[at] != 0x1A) {
    const std::size_t start = at;
    std::size_t length = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      length = length * 10 + static_cast<std::size_t>(bytes[at] - '0');
      // Testing at each digit keeps the multiplication far from overflow, however many digits
      // follow.
      if (length > max_sequential_record) {
        return fail(start, "record length above " + std::to_string(max_sequential_record));
      }
      ++at;
    }
    if (at == start) {
      return fail(at, "expected the record's length in digits, found " + describe(at));
    }
    // Must come before the separator test, which reads bytes[at].
    if (at == bytes.size()) return fail(at, "the file ends after the record's length");
    if (bytes[at] != ',' && bytes[at] != ' ') {
      return fail(at, "expected a comma or a blank after the length, found " + describe(at));
    }
    ++at;
    // Subtracting from the size cannot wrap, as at is at most bytes.size() here. A length of 5
    // with 3 bytes left is refused before anything is copied.
    if (bytes.size() - at < length) {
      return fail(start, "length " + std::to_string(length) + " runs past the end of the file (" +
                             std::to_string(bytes.size() - at) + " bytes left)");
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    std::vector<std::uint8_t> record(p, p + length);
    at += length;
    if (bytes.size() - at < 2 || bytes[at] != '\r' || bytes[at + 1] != '\n') {
      return fail(at, "missing CR LF after the record's " + std::to_string(length) + " bytes");
    }
    at += 2;
    records->push_back(std::move(record));
  }
  return true;
}

}  // namespace tools
