// The catalogue text form: a board's file libraries and files written as plain text, from which
// btrutil builds galfill.dat and galfilf.dat, so that nobody has to write 1018- and 1007-byte
// records by hand.
//
// The text is a sequence of blocks. A block begins with a "library" or a "file" line and takes
// the field lines that follow it, up to the next block line. Every line is a word, one blank
// (space or tab), and a value that runs to the end of the line, kept as written (leading and
// trailing blanks included; a CR before the line feed is dropped). Lines that are empty or hold
// only blanks, and lines whose first character is "#", are skipped.
//
//   library NAME          a library: NAME of 1 to 8 characters, no blanks; unique, letter case
//                         disregarded (key 0 of galfill.dat)
//     title TEXT          at most 40 characters                                (default empty)
//     view_key KEY        key a web visitor must hold to see the library       (default empty:
//     download_key KEY    key a web visitor must hold for the files' links      everybody)
//     file_total N        files counted for the library    (default: its file blocks in the text)
//     uncounted N         subtracted from file_total for the count shown       (default 0)
//     note TEXT           a line shown at the top of the library's page, up to five lines of at
//                         most 79 characters; "note" with nothing after it is an empty line
//
//   file LIBRARY NAME     a file of the library LIBRARY (which a library block must define,
//                         before or after); NAME in DOS 8.3 form, as stored
//     date YYYY-MM-DD     the file's date, 1901-01-01 to 2099-12-31; "date unlisted" leaves the
//                         date empty, which keeps the file off the web pages          (required)
//     size N              bytes, 0 to 2147483647                               (default 0)
//     downloads N         download count, at most 15 digits                    (default 0)
//     description TEXT    one line of the description; repeat for more lines. The lines of one
//                         file take at most 901 bytes with their line ends.
//
// Each field is given at most once per block, except note and description. Values are bytes:
// code page 437 characters such as box-drawing bytes 0xC9 0xCD 0xBB are written as those bytes.
// A NUL or a CR inside a value is refused. Every error names the line and the reason.
//
// Records built (offsets as the board host lays them out; every other byte zero):
//
//   file record, 1007 bytes             library record, 1018 bytes
//   0    library, NUL-ended             0    library, NUL-ended
//   9    name, NUL-ended                17   title, NUL-ended
//   22   date, 7 digits, NUL-ended      58   uncounted, signed 16-bit little-endian
//   30   downloads, 15 digits with      60   view_key, NUL-ended
//        leading zeros, NUL-ended       108  download_key, NUL-ended
//   46   size, signed 32-bit LE         304  file_total, signed 32-bit little-endian
//   105  description, each line ended   618  notes, five lines of 80 bytes, each NUL-ended
//        by a CR, then a NUL
//
// The date is stored complemented (encode_file_date, catalog/records.h): 1997-03-15 is stored as
// 1030916.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue_text {

struct library_entry {
  std::size_t line = 0;  // of its "library" line
  std::string library;
  std::string title;
  std::string view_key;
  std::string download_key;
  bool file_total_given = false;
  std::int32_t file_total = 0;  // as given, or the count of the library's file blocks
  std::int16_t uncounted = 0;
  std::vector<std::string> notes;  // at most five
};

struct file_entry {
  std::size_t line = 0;  // of its "file" line
  std::string library;
  std::string name;
  std::string date;             // the stored form: seven digits, or empty for an unlisted file
  std::uint64_t downloads = 0;  // below 10^15, so that 15 digits hold it
  std::int32_t size = 0;
  std::vector<std::string> description;
};

struct catalogue {
  std::vector<library_entry> libraries;  // in the order of the text
  std::vector<file_entry> files;         // in the order of the text
};

struct parse_error {
  std::size_t line = 0;  // 1-based; 0 when the fault is not on one line
  std::string reason;
};

// Parses the whole text. On failure returns false with the first fault in *err; *out is then
// unspecified.
bool parse(std::string_view text, catalogue* out, parse_error* err);

// Reads and parses a file. On failure *message is "PATH:LINE: reason" (or "PATH: reason").
bool read_file(const std::string& path, catalogue* out, std::string* message);

// The stored form of a date: "YYYY-MM-DD" of a real calendar day from 1901-01-01 to 2099-12-31
// becomes seven digits; anything else gives false.
bool complemented_date(std::string_view iso_date, std::string* stored);

std::vector<std::uint8_t> library_record_bytes(const library_entry& l);
std::vector<std::uint8_t> file_record_bytes(const file_entry& f);

}  // namespace catalogue_text
