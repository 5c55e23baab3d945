// The library pages: WEBSUB/LIBSUB/<library>.htm, one for each library a web visitor may see, under
// the library name in lower case as the index page links to it.
//
// Every file record of the walk passes change_library first. When the record's library differs
// from the current one, the library is looked up in galfill.dat by key 0 and its view key decides
// whether it is shown; a shown library gets its line in the index page, the previous page is
// finished, and its own page begins. At most one page is open at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "pages/page_run.h"
#include "pages/page_settings.h"

// What change_library tells of a record.
enum class [[nodiscard]] library_change{
    skipped,  // the record is not listed: its library is hidden, missing or without a page
    listed,   // the record belongs to a shown library whose page is open
    failed,   // a page could not be written (page_status::failed): the run ends
};

// Whether the record is listed, the library looked up through run.input.libraries when it is
// another than the current one, the pages of a shown library begun and the one before finished.
library_change change_library(page_run& run, const std::uint8_t* file_record);
// Completes and closes the open library page, then "finished LIBRARY" on the console; failed
// (after "ERROR: could not write PATH", and without that line) when it could not be written.
page_status finish_library_page(page_run& run);
bool library_page_open(const page_run& run);

// The link to a library's page, <A HREF="FOLDERLINK.htm">NAME</A>, from a page in WEBSUB: folder
// is the folder of the library pages (site_links.h: "LIBSUB/", or empty), link_name the library's
// name in lower case, name the name as stored; utf8 when the pages are in UTF-8.
void put_library_link(dos::text_writer& page, std::string_view folder, std::string_view link_name,
                      std::string_view name, bool utf8);

// True when the key is empty or equals one of the visitor keys (case of A to Z disregarded).
bool key_granted(const page_settings& settings, std::string_view key);

// Whether a stored library name can serve as a file name under the site's folder: not empty, not
// "." or "..", and free of "/", "\", ":", control bytes and the characters " < >.
bool safe_library_name(std::string_view name);
