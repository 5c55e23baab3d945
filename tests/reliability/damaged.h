// Shared pieces of the damaged-catalogue tests: small catalogues in both file versions, the
// places in them that the Btrieve format notes define (control record fields, page allocation
// table entries, data pages, record slots, variable parts), and one run of each program over a
// folder holding a damaged catalogue, with the checks every such run must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

// The two catalogue files, as bytes.
struct catalogue_files {
  std::string files;      // galfilf.dat
  std::string libraries;  // galfill.dat
};

struct catalogue_kind {
  int version = 5;
  std::uint16_t page_size = 1536;  // galfilf.dat: the smallest page for a 1007-byte record and
                                   // its duplicate pointers
  std::uint16_t library_page_size = 1536;  // galfill.dat (5.x: 1024 holds its 1018-byte record)
  bool variable_files = false;             // galfilf.dat with variable-length records
  bool one_library = false;  // galfill.dat with one record (the smallest catalogue file)
};

catalogue_files make_catalogue(const catalogue_kind& kind);

// Where things are in one file, read from its own bytes as the format notes describe them.
struct file_layout {
  int version = 0;
  std::size_t page_size = 0;
  std::size_t record_length = 0;
  std::size_t data_offset = 0;   // record data within a slot (6.x: after the usage count)
  std::size_t first_data = 0;    // byte offset of the first data page
  std::size_t first_slot = 0;    // byte offset of its first slot
  std::size_t pat = 0;           // 6.x: byte offset of the live PAT page
  std::size_t key_spec = 0x110;  // first segment specification
  std::size_t second_data = 0;   // byte offset of the second data page (0 when none)
};

file_layout layout_of(const std::string& bytes);

enum class expect {
  refused_at_open,  // no program reads anything of the file
  refused,          // qx_www ends with 90; btrutil may still read what it needs
  either,           // the file may be read (a complete run) or refused
};

enum class outcome { complete, refused, broken };

struct run_report {
  outcome result = outcome::broken;
  std::string problem;  // what was wrong when broken
  int qx_code = -1;
  int stat_code = -1;
  int save_code = -1;
  int recover_code = -1;
  std::vector<std::string> recovered;  // the records btrutil recover wrote, when it wrote any
  std::vector<std::string> saved;      // the records btrutil save wrote, when it ended with 0
  std::vector<std::string> site;  // the files the run left below site/
};

// The records of a file that reads whole, each with the physical page its slot lies on.
struct placed_record {
  std::size_t page = 0;
  std::string bytes;
};
std::vector<placed_record> records_of(const std::string& file_bytes);

// Checks what btrutil recover wrote from a damaged copy of a file whose records are `original`:
// where save read the copy whole, exactly what save wrote (a damage the file's own structure cannot
// show, such as a variable-part pointer set to "none", reads the same either way); otherwise every
// record one of those, whole; and every record whose page (of page_size bytes) lies wholly
// within the first intact_bytes bytes of the copy is there (none checked when 0). Returns the
// first problem, or an empty text.
std::string check_recovered(const run_report& report, const std::vector<placed_record>& original,
                            std::size_t page_size, std::size_t intact_bytes);

// Runs qx_www, then btrutil stat, save and recover on the damaged file, in a fresh folder over
// the catalogue, damaged_name naming the file that was damaged, and checks: the run ended within
// its time bound, with 0 and a complete index page, or with 90 and a journal line naming the
// damaged file; no sanitizer report; the catalogue files unchanged; nothing written outside the
// site folder but the log and the journal; btrutil ended with 0, or 1 and a message naming the
// file, and left no partial output.
run_report run_damaged(const catalogue_files& catalogue, const std::string& damaged_name,
                       expect expected);

}  // namespace reliability
