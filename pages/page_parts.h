// What every page the program writes is made of, beside its own content: the default head, the
// head and foot files the settings name, the credit lines, text of the configuration written into
// a page, and the report of a page that cannot be written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dos/text_file.h"
#include "pages/page_run.h"
#include "pages/page_settings.h"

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

// The head or foot file a setting names, found whatever the letter case of its name
// (dos/case_blind_names.h), opened for one page; nullptr when it is not to be copied. Where it
// cannot be opened the log gets "Could not open KEY: VALUE\n", VALUE "(null)" for an unset setting:
//   unset_part::logged  also for an unset setting (LIBHEAD, LIBFOOT, FILEHEAD, FILEFOOT)
//   unset_part::quiet   only for a file that is named and cannot be opened (the heads and feet of
//                       the page of new files and of the search page)
// With memory, the part of pages of one kind (FILEHEAD, FILEFOOT): its name is looked up once and
// kept, so that a board of many libraries does not list the file's folder for every page, and
// after a first failure (logged once) no page tries again.
enum class unset_part { logged, quiet };
std::unique_ptr<dos::text_reader> open_page_part(const page_run& run, const text_setting& file,
                                                 const char* key, unset_part unset,
                                                 page_part_memory* memory = nullptr);

// Copies an opened head or foot file unchanged into page through the run's line buffer, 255
// characters at a time.
void copy_text(dos::text_reader& file, dos::text_writer& page, const page_input& input);

// Text of the configuration written into a page: the characters html_entity names replaced.
std::string html_text(std::string_view text);

// The two lines that end every generated page.
void write_credit_lines(dos::text_writer& page);

// Reports a page that cannot be created or written, or its folder made, and returns
// page_status::failed: the message, formed with the path, goes to standard output, then to the
// run log.
page_status page_failure(const page_run& run, const char* format, const std::string& path);
// The same, "ERROR: could not write PATH", when a page could not be written in full or closed (a
// full disk); page_status::done when it was.
page_status check_page_closed(const page_run& run, bool closed, const std::string& path);
