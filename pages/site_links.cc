/*
 * Forms the link prefixes by access mode: with a library folder of A, direct gives "A/" for files
 * from the site, while ftp puts one full address in both file starts.
 */
#include "pages/site_links.h"

site_links make_site_links(const page_settings& settings) {
  site_links links;
  if (settings.libsub.set) links.library_folder = settings.libsub.value + "/";
  switch (settings.access_mode) {
    case access_kind::no_links:
      break;
    case access_kind::direct:
      links.files_from_site = links.library_folder;
      break;
    case access_kind::ftp:
      links.files_from_library_page =
          std::string("ftp://") + settings.ftpname.text() + settings.libpfx.text() + "/";
      links.files_from_site = links.files_from_library_page;
      break;
  }
  return links;
}
