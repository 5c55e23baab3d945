// Damaged copies of a Btrieve file for the tests that give damaged files to the engine and to
// the whole programs: the page size its header gives, pages spread over it, and copies with a
// page's start overwritten, a page zeroed or a byte inverted. Header only, so that the engine's
// tests use it without the support library (and the whole program it links).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The page size in a file's header (bytes 8 and 9, least significant first); 0 when the file is
// too short to have one.
inline std::size_t header_page_size(const std::string& file) {
  if (file.size() < 10) return 0;
  return static_cast<unsigned char>(file[8]) |
         static_cast<std::size_t>(static_cast<unsigned char>(file[9])) << 8;
}

// Where pages start, from the second page on: every page of a file of at most most_pages pages,
// else about most_pages of them spread evenly over it.
inline std::vector<std::size_t> spread_page_starts(std::size_t file_size, std::size_t page,
                                                   std::size_t most_pages) {
  std::vector<std::size_t> starts;
  if (page == 0) return starts;
  const std::size_t pages = file_size / page;
  const std::size_t stride = page * (pages > most_pages ? pages / most_pages : 1);
  for (std::size_t start = page; start + page <= file_size; start += stride) {
    starts.push_back(start);
  }
  return starts;
}

// The file with the first 16 bytes of the page at start set to 0xFF.
inline std::string with_page_start_overwritten(std::string file, std::size_t start) {
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(start), 16, '\xFF');
  return file;
}

// The file with the page at start all zero.
inline std::string with_page_zeroed(std::string file, std::size_t start, std::size_t page) {
  std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(start), page, '\0');
  return file;
}

// The file with the byte at `at` inverted.
inline std::string with_byte_inverted(std::string file, std::size_t at) {
  file[at] = static_cast<char>(~file[at]);
  return file;
}

}  // namespace test_support
