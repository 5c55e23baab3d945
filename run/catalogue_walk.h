// The catalogue walk, the main loop of a run: every file record of galfilf.dat once, in the order
// of its key 1 (which keeps each library's records together), with a turning progress mark on the
// console, handed to the library pages and the file entries.
#pragma once

#include <cstdint>

#include "catalog/btv.h"
#include "dos/text_file.h"
#include "pages/page_run.h"

struct catalogue_state {
  btv_file* files = nullptr;               // galfilf.dat
  btv_file* libraries = nullptr;           // galfill.dat
  std::uint8_t* file_record = nullptr;     // the file record being processed
  std::uint8_t* library_record = nullptr;  // the library record last found by the look-up
  int progress_index = 0;                  // position in "\|/-"
};

// The look-up the library pages make: Get Equal on key 0 of galfill.dat, with the file record as
// the key, into the library record buffer, between a select of galfill.dat and a restore of the
// file selected before. One thread.
class catalogue_libraries final : public library_catalogue {
 public:
  explicit catalogue_libraries(catalogue_state& catalogue) : catalogue_(catalogue) {}
  const std::uint8_t* find_library(const std::uint8_t* file_record) override;

 private:
  catalogue_state& catalogue_;
};

// Opens galfilf.dat, then galfill.dat, each in the form the board itself reads
// (catalog/catalogue_form.h: the Btrieve file or the SQLite form beside it), writing the choice
// into the run log where both forms are there, and allocates the two record buffers.
void open_catalogue(catalogue_state& catalogue, dos::text_writer& run_log);
// Hands every file record, in key-1 order, to the library pages and file entries of pages.
void walk_catalogue(catalogue_state& catalogue, page_run& pages);
void close_catalogue(catalogue_state& catalogue);
