// The starts of the site's links, formed once from the settings for every page and the feed, so
// that the folder of the library pages (LIBSUB) and the start of FTP links are written one way:
//
//   library_folder            "LIBSUB/", or empty when the library pages lie in WEBSUB: what comes
//                             before a library page's name in a link from a page in WEBSUB (the
//                             index page, the page of new files, the search page, the feed)
//   files_from_library_page   what comes before a library's part of a file link on the library's
//                             own page: empty for ACCESS=DIRECT (the library's folder lies beside
//                             its page), "ftp://FTPNAME LIBPFX/" for ACCESS=FTP
//   files_from_site           the same from a page in WEBSUB: "LIBSUB/" (or empty) for DIRECT, the
//                             same FTP start for FTP
//
// Unset FTPNAME and LIBPFX are written "(null)", as everywhere; without ACCESS both file starts
// are empty. The parts are the configuration's text as given: a page writes them as they are,
// the feed as an address (new_files.h). The names that follow are encoded by append_link_target
// (link_target.h).
#pragma once

#include <string>

#include "pages/page_settings.h"

struct site_links {
  std::string library_folder;
  std::string files_from_library_page;
  std::string files_from_site;
};

site_links make_site_links(const page_settings& settings);
