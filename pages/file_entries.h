// File entries: one entry in the open library page for every accepted file record of a shown
// library, with the file's name (linked for download when the settings and visitor keys allow it),
// the optional date, size and download columns, and the description lines, HTML-escaped.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/text_file.h"

// How the entries of one library link their files.
struct entry_links {
  std::string_view library_link_name;  // the library's part of a link target, in lower case
  bool linked = false;                 // the file names are links (ACCESS and the download key)
  // Written in front of a link into the site's own tree (ACCESS=DIRECT), for a page that does not
  // lie beside the library's folder: "libs/" for a page in WEBSUB when LIBSUB is libs. Empty on
  // the library's own page.
  std::string_view folder;
};

// 1 when the file is to be listed: its date is neither empty nor "0000000".
int accept_file_record(const std::uint8_t* file_record);
// The entry in the open library page.
void write_file_entry(const std::uint8_t* file_record);
// The links of the open library page's entries.
entry_links current_library_links();
// The same entry, written into any page with the given links.
void write_file_entry(dos::text_writer& page, const std::uint8_t* file_record,
                      const entry_links& links);
