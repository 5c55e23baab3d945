// The two catalogue files of a board: their names, as the host keeps them in its folder, and the
// keys the program reads them by (their layouts: catalog/records.h).
//
//   galfilf.dat  the file records     key 0  the file name
//                                     key 1  the library, then the file name: the walk's order,
//                                            which keeps each library's files together
//   galfill.dat  the library records  key 0  the library name
#pragma once

namespace catalogue_files {

inline constexpr char files_name[] = "galfilf.dat";
inline constexpr char libraries_name[] = "galfill.dat";

inline constexpr int files_by_name_key = 0;
inline constexpr int files_walk_key = 1;
inline constexpr int libraries_by_name_key = 0;

// The keys a definition of each file needs at least.
inline constexpr int files_keys = files_walk_key + 1;
inline constexpr int libraries_keys = libraries_by_name_key + 1;

}  // namespace catalogue_files
