// Which form of a catalogue file the program reads, as the board itself would: the table of
// catalog/catalogue_form.h, case by case, with the files' times set to the nanosecond.
#include "catalog/catalogue_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

// One file to create before the choice is made. The flag decides only the first bytes written,
// never the name, so a .DB file can be made that is no database.
struct board_file {
  const char* name;
  bool sqlite;  // begins with the SQLite header
  int age;      // seconds before the newest file; -1: one nanosecond newer than age 0
};

// When the Btrieve file is chosen, the expected path is the name as it was asked for, while the
// log line gives the names as they are on disk.
struct form_case {
  const char* what;
  std::vector<board_file> files;
  const char* read;  // the file opened, within the board's folder
  const char* log;   // the log line, or ""
};

// Equal times go to the database. A log line is expected only where there was a real choice, with
// both files there and the database bearing the SQLite header.
const form_case cases[] = {
    {"only the Btrieve file", {{"galfilf.dat", false, 0}}, "galfilf.dat", ""},
    {"only the database", {{"GALFILF.DB", true, 0}}, "GALFILF.DB", ""},
    {"the Btrieve file newer",
     {{"GALFILF.DAT", false, 0}, {"GALFILF.DB", true, 5}},
     "galfilf.dat",
     "Reading GALFILF.DAT: newer than GALFILF.DB"},
    {"the database newer",
     {{"GALFILF.DAT", false, 5}, {"GALFILF.DB", true, 0}},
     "GALFILF.DB",
     "Reading GALFILF.DB: not older than GALFILF.DAT"},
    {"both of the same time",
     {{"GALFILF.DAT", false, 0}, {"GALFILF.DB", true, 0}},
     "GALFILF.DB",
     "Reading GALFILF.DB: not older than GALFILF.DAT"},
    {"the Btrieve file a nanosecond newer",
     {{"GALFILF.DAT", false, -1}, {"GALFILF.DB", true, 0}},
     "galfilf.dat",
     "Reading GALFILF.DAT: newer than GALFILF.DB"},
    {"lower-case names",
     {{"galfilf.dat", false, 5}, {"galfilf.db", true, 0}},
     "galfilf.db",
     "Reading galfilf.db: not older than galfilf.dat"},
    {"a lower-case extension beside upper-case names",
     {{"GALFILF.DAT", false, 5}, {"GALFILF.db", true, 0}},
     "GALFILF.db",
     "Reading GALFILF.db: not older than GALFILF.DAT"},
    {"a lower-case extension, the Btrieve file newer",
     {{"GALFILF.DAT", false, 0}, {"GALFILF.db", true, 5}},
     "galfilf.dat",
     "Reading GALFILF.DAT: newer than GALFILF.db"},
    {"a database without the SQLite header, newer",
     {{"GALFILF.DAT", false, 5}, {"GALFILF.DB", false, 0}},
     "galfilf.dat",
     ""},
    {"a database without the SQLite header alone", {{"GALFILF.DB", false, 0}}, "galfilf.dat", ""},
    {"neither", {}, "galfilf.dat", ""},
};

class choice : public ::testing::TestWithParam<form_case> {};

TEST_P(choice, is_the_boards_own) {
  const form_case& c = GetParam();
  test_support::scratch_dir dir;
  // Starting at half a second leaves room to add one nanosecond without passing the limit of the
  // field. A comparison in whole seconds would see a tie there and wrongly take the database.
  const timespec newest{1700000000, 500000000};
  for (const board_file& f : c.files) {
    // Both strings hold NUL bytes, so their lengths are given; without them the text would stop at
    // the first NUL.
    std::string bytes = f.sqlite ? std::string("SQLite format 3\0", 16) : std::string("FC\0\0", 4);
    bytes.resize(1024, '\0');
    dir.write(f.name, bytes);
    timespec at = newest;
    if (f.age > 0) at.tv_sec -= f.age;
    if (f.age < 0) at.tv_nsec += 1;
    const timespec times[2] = {at, at};
    // The times are set after the write, because writing the file sets its modification time to
    // the present.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / f.name).c_str(), times, 0), 0);
  }
  const catalogue_form form = choose_catalogue_form(dir / "galfilf.dat", dos::host_files());
  EXPECT_EQ(form.name, dir / c.read) << c.what;
  EXPECT_EQ(form.log_line, c.log) << c.what;
}

// GoogleTest allows only letters, digits and underscores in these names and wants each to be
// unique, so two descriptions must not differ in punctuation alone. "lower-case names" becomes
// lower_case_names.
INSTANTIATE_TEST_SUITE_P(cases, choice, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
});

}  // namespace
