// The catalogue walk, the main loop of a run: every file record of galfilf.dat once, in the order
// of its key 1 (which keeps each library's records together), with a turning progress mark on the
// console, handed to the library pages and the file entries.
#pragma once

#include <cstdint>

#include "catalog/btv.h"

struct catalogue_state {
  btv_file* files = nullptr;               // galfilf.dat
  btv_file* libraries = nullptr;           // galfill.dat
  std::uint8_t* file_record = nullptr;     // the file record being processed
  std::uint8_t* library_record = nullptr;  // the library record last found by the look-up
  int progress_index = 0;                  // position in "\|/-"
};

extern catalogue_state catalogue;

// Opens galfilf.dat, then galfill.dat, and allocates the two record buffers.
void open_catalogue();
void walk_catalogue();
void close_catalogue();
