// What the page writers are given by the run and what they keep during it, in one structure that
// the run owns and hands to every page operation: a fresh page_run is a fresh start.
//
// The writers reach nothing else of the run: the settings, the run log, the line buffer for head
// and foot files, the library look-up, the output service through which they make and read files
// and write to the console (page_output.h) and the zone come in page_input; the file record comes
// with each call. They never end the run: an operation that can fail returns a page_status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "dos/clock.h"
#include "dos/text_file.h"
#include "pages/page_output.h"
#include "pages/page_settings.h"
#include "pages/search_postings.h"
#include "pages/search_workers.h"
#include "pages/site_links.h"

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

// What the run hands the page writers. Every pointer is set before the first page operation that
// uses it.
struct page_input {
  const page_settings* settings = nullptr;
  dos::text_writer* run_log = nullptr;
  library_catalogue* libraries = nullptr;
  // The run's one buffer for a text line read from a file, shared with the configuration reader.
  char* line_buffer = nullptr;
  std::size_t line_buffer_size = 0;
  const page_output* output = nullptr;
  // The zone, for the times of the feed's entries.
  dos::zone_function zone = nullptr;
};

// What a page operation that writes a file tells its caller: done, or failed, after its message
// ("ERROR: could not open PATH" and the like) on the console and in the run log. After a failure
// nothing more is written: the run ends with exit code 1, leaving the index page without its end,
// the page that failed as far as it got, and no further console line.
enum class [[nodiscard]] page_status{done, failed};

// What the head or foot of the library pages keeps from page to page (page_parts.h).
struct page_part_memory {
  bool failed = false;
  std::string path;  // where the file was found, once it was looked up
};

struct master_list {
  bool found = false;
  std::int64_t size = 0;
};

// A link of the index page to another page of the site, in a paragraph of its own after the
// master lists: "<P>\n<A HREF=\"HREF\">TEXT</A> REST\n".
struct index_link {
  std::string href;
  std::string text;
  std::string rest;
};

// The index page (index_page.h).
struct index_page_state {
  std::unique_ptr<dos::text_writer> file;  // the page file, when it could be created
  dos::text_writer* index_page = nullptr;  // the page file or standard output
  std::string path;
  master_list ascii;
  master_list zipped;
  // What the pages it links add before it begins: the lines its default head gains after the
  // META line, and its links, in the order they were added.
  std::string head_lines;
  std::vector<index_link> extra_links;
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
  page_part_memory filehead;
  page_part_memory filefoot;
};

// The page of new files and its feed (new_files.h): the newest new files of the walk so far.
constexpr int max_new_files = 1000;

// One kept file: its record and what its entry needs of its library.
struct new_file_slot {
  std::int64_t day = 0;                    // day_number of its date
  std::uint64_t walk_order = 0;            // kept files in the order the walk met them
  std::uint32_t position = 0;              // its record's position in galfilf.dat
  bool linked = false;                     // its name is a download link
  char library[library_name_size] = {};    // as stored in the library record
  char link_name[library_name_size] = {};  // in lower case
  std::uint8_t record[file_record::size] = {};
};

struct new_files_state {
  bool page_wanted = false;
  bool feed_wanted = false;
  dos::local_reading run_time;       // the run's local date and time
  std::int64_t today = 0;            // day_number of the run's date
  std::int64_t admitted_day = 0;     // the day of the file admit_new_file admitted last
  std::uint64_t walked = 0;          // files kept so far, the next one's walk order
  std::uint64_t new_count = 0;       // new files met, kept or not
  std::vector<new_file_slot> slots;  // at most max_new_files, allocated once
  std::vector<int> heap;             // slot numbers; the front is the one to give up first
};

// The search page and its index (search_index.h).
struct search_limits {
  // A part of the index (a script the page loads) holds at most about this many bytes.
  std::size_t part_bytes = 64 * 1024;
  // Entries are kept in blocks of this many, by their numbers.
  std::uint32_t block_entries = 128;
  // The postings held in memory before they go to a temporary file as a sorted run.
  std::size_t memory_bytes = 24 * 1024 * 1024;
  // The threads that write blocks and gather words while the walk goes on; 0: as many as the run
  // chooses for the processors it has.
  std::size_t threads = 0;
  // The folder of the run's temporary files (dos::temporary_folder), where the postings' runs go.
  std::string temporary_folder = ".";
};

// One stretch of the walk through a library: the entries of one library page. A library whose
// page is written again later keeps only the last stretch's entries.
struct search_stretch {
  std::string link_name;
  std::uint32_t first_entry = 0;
};

struct search_state {
  bool wanted = false;
  search_limits limits;
  std::string folder;         // WEBSUB/find-files
  bool folder_made = false;   // made, or found there
  std::uint32_t entries = 0;  // numbered so far
  search_batch batch;         // the blocks to hand over next, the last one open
  std::uint64_t open_block_library = ~std::uint64_t{0};  // the serial of its last library
  search_library library;                                // of the page being walked
  std::uint64_t library_serial = 0;                      // library pages begun
  std::vector<search_stretch> stretches;
  // Used by the workers' threads, then the run's; declared before them, so that when the run ends
  // early the threads have stopped before it goes.
  std::unique_ptr<posting_store> postings;
  std::vector<posting_group> word_groups;   // per shard: the words of the block it works on
  std::vector<std::string> block_texts;     // and its part's text
  std::unique_ptr<search_workers> workers;  // while the walk goes on
};

struct page_run {
  page_run() = default;
  explicit page_run(const page_input& given)
      : input(given), links(make_site_links(*given.settings)) {}

  page_input input;
  site_links links;  // formed from the settings (site_links.h)
  index_page_state index;
  library_pages_state library;
  new_files_state new_files;
  search_state search;

  const page_settings& settings() const { return *input.settings; }
  dos::text_writer& run_log() const { return *input.run_log; }
  const page_output& output() const { return *input.output; }
};
