// The page of new files, WEBSUB/new-files.htm, and its web feed, WEBSUB/new-files.xml.
//
// With NEWFILES=N every file listed on a library page whose date lies within the last N days of
// the run's local date (that day and the N days before it; later dates are not new) is a new file.
// While the catalogue is walked the newest max_new_files of them are kept, each with its record
// and its library's link data, in a bounded heap whose slots are allocated once; when the walk is
// over the page lists them newest first, files of the same date in the walk's order. Each entry
// is the library's name, linked to its page, and then the file's entry as its library page writes
// it (file_entries.h), with every link relative to WEBSUB.
//
// With SITEURL set as well the same files go into an Atom 1.0 feed: always UTF-8 (catalogue text
// converted from code page 437, the control characters XML forbids left out), every link absolute
// (SITEURL and the page's relative link, percent-encoded from 0x80 on), each entry's id the same
// from run to run while the file's library, name and date stay.
//
// The module takes everything it needs as arguments (new_files_options) and keeps its state in
// new_files, one plain structure; reset it by assigning new_files_state{}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "dos/clock.h"
#include "dos/text_file.h"
#include "pages/file_entries.h"
#include "pages/library_pages.h"

constexpr int max_new_files = 1000;
constexpr const char new_files_page_name[] = "new-files.htm";
constexpr const char new_files_feed_name[] = "new-files.xml";

// A day as a count of days from 1970-01-01 (negative before it), in the proleptic Gregorian
// calendar.
std::int64_t day_number(int year, int month, int day);

// The day of a file record's complemented date (Y, M, D groups of 3, 2, 2 digits: year
// 1900 + (200 - Y), month 12 - M, day 31 - D); false when the field is not seven digits or the
// numbers do not form a real day.
bool file_day(std::string_view date, int* year, int* month, int* day);

// What the run hands the module.
struct new_files_options {
  int days = 0;                 // NEWFILES; 0: no page
  dos::local_reading run_time;  // the run's local date and time
  std::string websub;           // the site's folder, as configured
  std::string libsub;           // LIBSUB, empty when unset
  std::string liblist;          // LIBLIST, the index page's name, empty when unset
  std::string newhead;          // NEWHEAD, empty when unset
  std::string newfoot;          // NEWFOOT, empty when unset
  std::string siteurl;          // SITEURL, empty when unset: no feed
  int access_mode = 0;          // ACCESS: 0 no links, 1 DIRECT, 2 FTP
  std::string ftp_prefix;       // the start of FTP links: "ftp://", FTPNAME, LIBPFX and "/"
  dos::text_writer* log = nullptr;
};

// One kept file: its record and what its entry needs of its library.
struct new_file_slot {
  std::int64_t day = 0;
  std::uint64_t walk_order = 0;
  bool linked = false;
  char library[library_name_size] = {};    // as stored in the library record
  char link_name[library_name_size] = {};  // in lower case
  std::uint8_t record[file_record::size] = {};
};

struct new_files_state {
  new_files_options options;
  bool page_wanted = false;
  bool feed_wanted = false;
  std::int64_t today = 0;            // day_number of the run's date
  std::int64_t admitted_day = 0;     // the day of the file admit_new_file admitted last
  std::uint64_t walked = 0;          // new files offered so far, the next one's walk order
  std::uint64_t new_count = 0;       // new files met, kept or not
  std::vector<new_file_slot> slots;  // at most max_new_files, allocated once
  std::vector<int> heap;             // slot numbers; the front is the one to give up first
};

extern new_files_state new_files;

// Takes the options: decides whether the page and the feed are written (a LIBLIST of the same
// name keeps them from being written, which is logged) and allocates the slots.
void begin_new_files(const new_files_options& options);
bool new_files_page_wanted();
bool new_files_feed_wanted();

// The lines the index page's default head gains (the feed's LINK line), and the paragraph it
// gains after the master lists; empty when there is nothing to add.
std::string new_files_head_lines();
std::string new_files_index_paragraph();

// For a file listed on its library page: counts it when it is new and returns true when it is
// among the newest so far, to be kept with keep_new_file.
bool admit_new_file(const std::uint8_t* file_record);
// Keeps the file admitted last; library is the library's name as stored.
void keep_new_file(const std::uint8_t* file_record, std::string_view library,
                   const entry_links& links);

// Writes the page, and the feed when it is wanted, then "finished new-files" on the console.
// False, after "ERROR: could not open PATH" or "ERROR: could not write PATH" on the console and
// in the log, when one of them could not be written.
bool write_new_files();
