// Which file of a catalogue the program reads: the Btrieve file, or the SQLite form a board's
// replacement of the Btrieve library keeps beside it (btrieve/sqlite_source.h), as the board
// itself would read it.
//
// The SQLite form of NAME.DAT is NAME.DB beside it, the extension in either case (NAME.DB,
// NAME.db), found as the board host finds names (dos/case_blind_names.h), and beginning with the
// SQLite header; a file so named without the header is not that form. The replacement reads the
// database when it is at least as new as the Btrieve file (modification times), and converts the
// Btrieve file again when the Btrieve file is newer; a database without its Btrieve file is read
// as it is. So:
//
//   Btrieve file   database       read           log line
//   any            none           NAME.DAT       (none)
//   none           there          NAME.DB        (none)
//   older or same  there          NAME.DB        "Reading NAME.DB: not older than NAME.DAT"
//   newer          there          NAME.DAT       "Reading NAME.DAT: newer than NAME.DB"
//
// The log names the files as they are found; a time the file system does not give counts as the
// Btrieve file being read, without a line.
#pragma once

#include <string>

#include "dos/file_system.h"

struct catalogue_form {
  std::string name;      // what to open: the name asked for, or the database's path as found
  std::string log_line;  // the log's line on the choice (without the line end), or empty
};

catalogue_form choose_catalogue_form(const std::string& name, dos::file_system& files);
