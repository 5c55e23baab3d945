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
// The module reads the settings and the log that the run hands the page writers (page_run) and
// keeps its state in the run's new_files (page_run.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/clock.h"
#include "pages/file_entries.h"
#include "pages/page_run.h"

constexpr const char new_files_page_name[] = "new-files.htm";
constexpr const char new_files_feed_name[] = "new-files.xml";

// A day as a count of days from 1970-01-01 (negative before it), in the proleptic Gregorian
// calendar.
std::int64_t day_number(int year, int month, int day);

// Starts the run's new files at its local date and time: decides from the settings whether the
// page and the feed are written (a LIBLIST of the same name keeps them from being written, which
// is logged), adds the page's link to the index page ("New files of the last N days.") and the
// feed's LINK line to the default heads of the index page and the page of new files, and
// allocates the slots.
void begin_new_files(page_run& run, const dos::local_reading& run_time);
bool new_files_page_wanted(const page_run& run);
bool new_files_feed_wanted(const page_run& run);

// For a file listed on its library page: counts it when it is new and returns true when it is
// among the newest so far, to be kept with keep_new_file.
bool admit_new_file(page_run& run, const std::uint8_t* file_record);
// Keeps the file admitted last; library is the library's name as stored, position its record's
// position in galfilf.dat (Get Position), whose order numbers the feed entries that would
// otherwise share an id.
void keep_new_file(page_run& run, const std::uint8_t* file_record, std::string_view library,
                   const entry_links& links, std::uint32_t position);

// Writes the page, and the feed when it is wanted, then "finished new-files" on the console.
// Failed, after "ERROR: could not open PATH" or "ERROR: could not write PATH" on the console and
// in the log (and without that line), when one of them could not be written.
page_status write_new_files(page_run& run);
