// Description files, the classic input of btrutil create: elements `keyword=value` separated by
// blanks, tabs or line ends, in a fixed order, keywords and type names in either case. A value
// runs to the next `keyword=` on its line, so `type=unsigned binary` keeps its blank.
//
//   version=5|6              optional, first; the file format (default 6)
//   record=N                 record length, 4 to 4088
//   variable=y|n             variable-length records
//   truncate=y|n             optional; y (blank truncation) is refused
//   compress=y|n             optional; y (compression) is refused
//   key=N                    number of keys, 0 to 119 (5.x: 24)
//   page=N                   page size, 512 to 4096 in steps of 512
//   allocation=N             optional, any order among these five: pages to preallocate
//   replace=y|n              (ignored: a written file has no spare pages), whether an existing
//   dupkey=N                 file may be overwritten, reserved duplicate pointers (only 0),
//   data=y|n                 key-only files (only y: the files hold data), free-space
//   fthreshold=N             threshold (5, 10, 20 or 30; no effect on a file written once)
//   then per key, per segment:
//     position=N length=N duplicates=y|n modifiable=y|n type=NAME [descending=y|n]
//     alternate=y|n [caseinsensitive=y|n] [repeatdup=y|n] manual=y|n null=y|n
//     [value=HH, present exactly when manual=y or null=y] segment=y|n
//   name=FILE                after the keys, when a segment has alternate=y: the collating
//                            sequence file (0xAC, 8-byte name, 256-byte table; 265 bytes)
//
// caseinsensitive= and repeatdup= belong to 6.x files. duplicates=, modifiable=, repeatdup=,
// manual= and null= describe the key and must agree on all its segments. nullkey= and comment
// blocks belong to later versions and are refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "btrieve/definition.h"

namespace btrutil {

struct description {
  btrieve::file_definition definition;
  bool replace = true;
  std::string acs_file;  // the name= value, empty when none
  int acs_line = 0;
};

struct description_error {
  std::string file;
  int line = 0;
  std::string element;  // as written, e.g. "page=1000"; empty when the end was reached
  std::string reason;
  bool output_is_input = false;  // the collating sequence file is the output (reason says so)
  std::string message() const;   // "FILE:LINE: element 'page=1000': reason"
};

// Parses the text of a description file (file_name only names it in errors). The definition
// is complete except for the ACS table itself (see read_description).
bool parse_description(std::string_view text, const std::string& file_name, description* out,
                       description_error* err);

// Reads a collating sequence file; false with *reason on failure.
bool read_acs_file(const std::string& path, btrieve::acs_table* out, std::string* reason);

// Reads and parses a description file and loads its collating sequence, taken from the name as
// given or, when no such file exists, beside the description file. A collating sequence file that
// is one of outputs (output_is_an_input) is not read: false, with err->output_is_input set.
bool read_description(const std::string& path, description* out, description_error* err,
                      const std::vector<std::string>& outputs = {});

}  // namespace btrutil
