// Catalogue files for whole-program tests: galfilf.dat and galfill.dat written with the project's
// Btrieve writer from plain descriptions of libraries and files, keyed as a board host keys them.
//
// galfilf.dat (records of 1007 bytes): key 0 the file name, key 1 the library name then the file
// name (both case-insensitive, duplicates allowed), so key 1 keeps each library's files together.
// galfill.dat (records of 1018 bytes): key 0 the library name, case-insensitive, unique.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/definition.h"

namespace test_support {

// Texts are stored as given, cut to their field's width, zero bytes after them; a text as wide as
// its field has no NUL.
struct library_spec {
  std::string library;
  std::string title;
  std::int16_t uncounted_files = 0;
  std::string view_key;
  std::string download_key;
  std::int32_t file_total = 0;
  std::array<std::string, 5> notes;
};

struct file_spec {
  std::string library;
  std::string name;
  std::string date = "1030916";  // 03/15/97
  std::string downloads = "0000000000000042";
  std::int32_t size = 987;
  std::string description;  // lines each ended by "\r"
};

struct catalogue_options {
  int version = 6;
  bool case_blind_walk_key = true;  // key 1 of galfilf.dat ignores the case of A to Z
  // Key 1 allows duplicates, linked in chains; without, each library and name is there once.
  bool walk_key_duplicates = true;
  // Both keys of galfilf.dat compared through an upper-casing collating sequence ("UPPER") in
  // place of the case-blind flag (which key 1 then goes without).
  bool collating_sequence = false;
};

btrieve::file_definition file_catalogue_definition(const catalogue_options& options = {});
btrieve::file_definition library_catalogue_definition(int version = 6);

std::vector<std::uint8_t> file_record_bytes(const file_spec& f);
std::vector<std::uint8_t> library_record_bytes(const library_spec& l);

// Writes both files into the directory, the records in the order given (their physical order).
void write_catalogue(const std::string& directory, const std::vector<library_spec>& libraries,
                     const std::vector<file_spec>& files, const catalogue_options& options = {});

}  // namespace test_support
