// The library pages: WEBSUB/LIBSUB/<library>.htm, one for each library a web visitor may see, under
// the library name in lower case as the index page links to it.
//
// Every file record of the walk passes change_library first. When the record's library differs
// from the current one, the library is looked up in galfill.dat by key 0 and its view key decides
// whether it is shown; a shown library gets its line in the index page, the previous page is
// finished, and its own page begins. At most one page is open at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/text_file.h"

// Library names take at most nine bytes: eight characters and a NUL, or nine without one.
constexpr std::size_t library_name_size = 10;

struct library_pages_state {
  char current_library[library_name_size] = {};    // library of the last record found
  int library_shown = 0;                           // the answer for its further records
  char library_link_name[library_name_size] = {};  // current_library in lower case
  char page_library[library_name_size] = {};       // library of the open page, as stored
  std::unique_ptr<dos::text_writer> page;          // the open library page, if any
  std::string page_path;
  int filehead_failed = 0;
  int filefoot_failed = 0;
  std::string filehead_path;  // where FILEHEAD was found, once it was looked up
  std::string filefoot_path;
};

extern library_pages_state library_pages;

// 1 when the record belongs to a shown library whose page is open; 0 when it is to be skipped.
int change_library(const std::uint8_t* file_record);
// Completes and closes the open library page.
void finish_library_page();
bool library_page_open();

// 1 when the key is empty or equals one of the visitor keys (case of A to Z disregarded).
int key_granted(std::string_view key);

// Whether a stored library name can serve as a file name under the site's folder: not empty, not
// "." or "..", and free of "/", "\", ":", control bytes and the characters " < >.
bool safe_library_name(std::string_view name);
