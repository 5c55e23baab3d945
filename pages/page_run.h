// What the page writers are given by the run and what they keep during it, in one structure that
// the run owns and hands to every page operation: a fresh page_run is a fresh start.
//
// The writers reach nothing else of the run: the settings, the run log, the line buffer for head
// and foot files and the library look-up come in page_input; the file record comes with each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dos/text_file.h"
#include "pages/page_settings.h"

// The library look-up of change_library, which the run makes in the library catalogue for the
// page writers. One thread.
class library_catalogue {
 public:
  virtual ~library_catalogue() = default;
  // The library record whose name (key 0 of galfill.dat) is the file record's library, the
  // record's leading bytes; it stays valid until the next look-up. nullptr when the catalogue has
  // no such library. The walk's place in the file catalogue is the same afterwards.
  virtual const std::uint8_t* find_library(const std::uint8_t* file_record) = 0;
};

// What the run hands the page writers. Every pointer is set before the first page operation.
struct page_input {
  const page_settings* settings = nullptr;
  dos::text_writer* run_log = nullptr;
  library_catalogue* libraries = nullptr;
  // The run's one buffer for a text line read from a file, shared with the configuration reader.
  char* line_buffer = nullptr;
  std::size_t line_buffer_size = 0;
};

struct master_list {
  bool found = false;
  std::int64_t size = 0;
};

// The index page (index_page.h).
struct index_page_state {
  std::unique_ptr<dos::text_writer> file;  // the page file, when it could be created
  dos::text_writer* index_page = nullptr;  // the page file or standard output
  std::string path;
  master_list ascii;
  master_list zipped;
};

// Library names take at most nine bytes: eight characters and a NUL, or nine without one.
constexpr std::size_t library_name_size = 10;

// The library pages (library_pages.h) and the library their file entries belong to.
struct library_pages_state {
  char current_library[library_name_size] = {};    // library of the last record found
  bool library_shown = false;                      // the answer for its further records
  char library_link_name[library_name_size] = {};  // current_library in lower case
  char page_library[library_name_size] = {};       // library of the open page, as stored
  const std::uint8_t* library_record = nullptr;    // the record of the last library found
  std::unique_ptr<dos::text_writer> library_page;  // the open library page, if any
  std::string page_path;
  bool filehead_failed = false;
  bool filefoot_failed = false;
  std::string filehead_path;  // where FILEHEAD was found, once it was looked up
  std::string filefoot_path;
};

struct page_run {
  page_input input;
  index_page_state index;
  library_pages_state library;

  const page_settings& settings() const { return *input.settings; }
  dos::text_writer& run_log() const { return *input.run_log; }
};
