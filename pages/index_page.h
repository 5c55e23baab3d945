// The index page of the site: WEBSUB/LIBLIST, or standard output when that file cannot be created.
//
// The page holds the head (the LIBHEAD file or a default head), a paragraph with links to the
// master file lists and their sizes, a numbered list with one item per shown library (written by
// the library pages while the catalogue is walked), the credit lines and the foot (the LIBFOOT file
// or a default foot). Problems with the head, foot or master lists are logged and the run goes on.
#pragma once

#include <string>
#include <string_view>

#include "dos/text_file.h"
#include "pages/page_run.h"

// The program's name and version, and its home page, as the credit lines of every page show them.
constexpr const char* program_name_and_version = "Vellumry " QX_VERSION;
struct home_page_link {
  const char* address;
  const char* text;
};
constexpr home_page_link program_home_page = {"http://www.vellumry.example/", "Vellumry Software"};

// The line a default head gains after "<HEAD>" when pages are written in UTF-8.
constexpr const char* utf8_meta_line = "<META charset=\"UTF-8\">\n";

// The head a page gets when its head file is not set or cannot be read: "<HTML>", "<HEAD>", with
// utf8 the META line above, head_lines as they are, the TITLE, "</HEAD>", "<BODY>", and an H1 of
// heading unless it is null.
void put_default_head(dos::text_writer& page, bool utf8, std::string_view head_lines,
                      const char* title, const char* heading);

// Asks for the sizes of the ASCMFL and ZIPMFL files, found whatever the letter case of their names
// (dos/case_blind_names.h); logs "Could not stat NAME" (no line end).
void size_master_lists(page_run& run);
void begin_index_page(page_run& run);
void end_index_page(page_run& run);

// Copies the named text file, found whatever the letter case of its name, unchanged into page
// through the run's line buffer, 255 characters at a time; false (and nothing written) when it
// cannot be opened.
bool copy_text_file(const char* name, dos::text_writer& page, const page_input& input);
// The same for a file already opened.
void copy_text(dos::text_reader& file, dos::text_writer& page, const page_input& input);

// A head or foot file named by a setting, found whatever the letter case of its name, opened for
// a page of its own (the page of new files, the search page); nullptr when the setting is unset,
// and also, after "Could not open KEY: VALUE" in the log, when the file cannot be opened.
std::unique_ptr<dos::text_reader> open_page_file(const page_run& run, const text_setting& name,
                                                 const char* key);

// Text of the configuration written into a page: the characters html_entity names replaced.
std::string html_text(std::string_view text);

// The two lines that end every generated page.
void write_credit_lines(dos::text_writer& page);

// Ends the run with exit code 1 for a page that cannot be created or written, or its folder made:
// the message, formed with the path, goes to standard output, then to the run log.
[[noreturn]] void page_failure(const char* format, const char* path, dos::text_writer& log);
// The same when a page could not be written in full or closed (a full disk).
void check_page_closed(bool closed, const std::string& path, dos::text_writer& log);
