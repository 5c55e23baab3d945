// File entries: one entry in the open library page for every accepted file record of a shown
// library, with the file's name (linked for download when the settings and visitor keys allow it),
// the optional date, size and download columns, and the description lines, HTML-escaped.
#pragma once

#include <cstdint>
#include <string_view>

#include "catalog/records.h"
#include "dos/text_file.h"
#include "pages/page_run.h"
#include "pages/page_settings.h"

// How the entries of one library link their files.
struct entry_links {
  std::string_view library_link_name;  // the library's part of a link target, in lower case
  bool linked = false;                 // the file names are links (ACCESS and the download key)
  // What a file's link begins with, before the library's part: the site's link start for the
  // page the entry is written into (site_links.h: files_from_library_page on the library's own
  // page, files_from_site on a page in WEBSUB).
  std::string_view start;
};

// The columns of an entry's name line as its page shows them, before escaping: the date
// ("MM/DD/YY  "), the size ("%8ld bytes  ") and the download count ("(downloads N)") that the
// settings ask for, at out, which has room for entry_columns_bound bytes; returns the end of what
// it wrote (it keeps nothing, so any thread may call it). entry_has_columns tells whether the
// settings ask for any.
constexpr std::size_t entry_columns_bound = 10 + 19 + 11 + file_record::downloads.width + 1;
bool entry_has_columns(const page_settings& settings);
char* add_entry_columns(char* out, const page_settings& settings, const std::uint8_t* file_record);

// True when the file is to be listed: its date is neither empty nor "0000000".
bool accept_file_record(const std::uint8_t* file_record);
// Writes the entry into the open library page of run, for a record of its current library.
void write_file_entry(page_run& run, const std::uint8_t* file_record);
// The links of the entries of run's current library.
entry_links current_library_links(const page_run& run);
// The same entry, written into any page with the given links.
void write_file_entry(const page_run& run, dos::text_writer& page, const std::uint8_t* file_record,
                      const entry_links& links);
