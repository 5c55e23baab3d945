// The settings the page writers read. The run reads them from the configuration file once at
// start (run/configuration.h) and hands them to the writers, which only read them.
#pragma once

#include <string>
#include <vector>

// A text setting: unset, or a non-empty text. Unset prints as "(null)" wherever it is printed.
struct text_setting {
  bool set = false;
  std::string value;

  const char* text() const { return set ? value.c_str() : "(null)"; }
};

// How file names link to the files (ACCESS).
enum class access_kind : int {
  no_links = 0,
  direct = 1,  // LIBSUB/<library>/<file> on the site itself
  ftp = 2,     // ftp://FTPNAME LIBPFX/<library>/<file>
};

struct page_settings {
  text_setting websub;    // directory of the web site
  text_setting liblist;   // file name of the index page inside WEBSUB
  text_setting libsub;    // subdirectory of WEBSUB for the library pages
  text_setting ftpname;   // host part of FTP links
  text_setting libpfx;    // path prefix of FTP links
  text_setting ascmfl;    // ASCII master file list
  text_setting zipmfl;    // zipped master file list
  text_setting libhead;   // head of the index page
  text_setting libfoot;   // foot of the index page
  int incfilecnt = 0;     // index lines show file counts
  text_setting filehead;  // head of every library page
  text_setting filefoot;  // foot of every library page
  int incfiledate = 0;
  int incfilesize = 0;
  int incfiledlds = 0;
  access_kind access_mode = access_kind::no_links;
  // CHARSET=UTF-8: catalogue text goes into the pages converted from code page 437 to UTF-8.
  // Unset (any other value is not accepted) leaves every byte as stored.
  text_setting charset;
  // NEWFILES=N (whole days, 1 to 36500): the run also writes WEBSUB/new-files.htm, the files of
  // the last N days. newfiles_days is 0 while it is unset.
  text_setting newfiles;
  int newfiles_days = 0;
  // SITEURL: the absolute address of WEBSUB on the web; with NEWFILES the run also writes the
  // feed WEBSUB/new-files.xml. Only an address of the form scheme://host... is taken.
  text_setting siteurl;
  text_setting newhead;  // head of the new-files page
  text_setting newfoot;  // foot of the new-files page
  // SEARCH=YES: the run also writes WEBSUB/find-files.htm, the search page, and its index in
  // WEBSUB/find-files/. A flag that has a line in the log only when it is given (search_line set,
  // holding the value as given).
  text_setting search_line;
  int search = 0;
  text_setting searchhead;  // head of the search page
  text_setting searchfoot;  // foot of the search page

  // Keys web visitors hold, in the order of their WWWKEY lines, at most ten. A key is kept whole,
  // however long: it is what the operator wrote, and cutting it would make it silently fail to
  // match.
  std::vector<std::string> key_list;
  int master_access = 0;  // a WWWKEY of MASTER: every key check passes
};
