// The two catalogue files as a board host defines them, for files that btrutil builds.
//
//   galfilf.dat   records of 1007 bytes, 4096-byte pages
//     key 0       zstring, position 10, length 13 (the file name); duplicates
//     key 1       zstring, position 1, length 9 (the library name), then zstring, position 10,
//                 length 13 (the file name); duplicates. Its order keeps each library's files
//                 together, which is the order qx_www walks.
//   galfill.dat   records of 1018 bytes, 4096-byte pages
//     key 0       zstring, position 1, length 9 (the library name); unique
//
// Every segment is case-insensitive (letters A to Z), as the host compares names. Positions are
// 1-based, as Btrieve counts them. The file names and the key numbers are catalog/'s
// (catalogue_files.h).
#pragma once

#include "btrieve/definition.h"

namespace catalogue_text {

btrieve::file_definition file_catalogue_definition();
btrieve::file_definition library_catalogue_definition();

}  // namespace catalogue_text
