#include "pages/library_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "pages/charset.h"
#include "pages/escape_html.h"
#include "pages/link_target.h"
#include "pages/page_parts.h"
#include "pages/search_index.h"
#include "pages/text_helpers.h"

namespace {

constexpr std::size_t name_column = 8;  // the index line pads library names to eight columns

void set_name(char* target, std::string_view name) {
  std::size_t n = std::min(name.size(), library_name_size - 1);
  std::memcpy(target, name.data(), n);
  target[n] = '\0';
}

// The index line of a shown library; of a library without a page (linked false), the same line
// with its name as plain text.
void write_index_line(page_run& run, const std::uint8_t* l, bool linked) {
  const page_settings& settings = run.settings();
  const bool utf8 = pages_in_utf8(settings);
  dos::text_writer& page = *run.index.index_page;
  std::string_view name = field_text(l, library_record::library);
  page.put("<LI>");
  if (linked) {
    put_library_link(page, run.links.library_folder, run.library.library_link_name, name, utf8);
  } else {
    put_escaped(page, name, utf8);
  }
  // Widths count characters; a code page 437 byte is one character, whatever it becomes.
  for (std::size_t i = name.size(); i < name_column; ++i) page.put(' ');
  char title[library_record::title.width + 1];
  char column[64];
  std::snprintf(column, sizeof column, "  %-41.41s", copy_field(l, library_record::title, title));
  put_catalogue_text(page, column, utf8);
  if (settings.incfilecnt == 1) {
    // The count is formed in 32 bits, as the host stores it.
    std::uint32_t total = static_cast<std::uint32_t>(field_i32(l, library_record::file_total));
    std::uint32_t uncounted = static_cast<std::uint32_t>(
        static_cast<std::int32_t>(field_i16(l, library_record::uncounted_files)));
    page.print("  [%4d files]", static_cast<std::int32_t>(total - uncounted));
  }
  page.put("\n");
}

// The parts of a path inside WEBSUB as the file system takes them: empty parts and "." dropped,
// ".." taking back the part before it.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty()) {
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  return parts;
}

// Whether the library's page, WEBSUB/LIBSUB/<link name>.htm, would be the index page,
// WEBSUB/LIBLIST, on a file system that takes A to Z as a to z (as the host's does, and a site
// copied to one would): it would be written over the index page.
bool page_is_index_page(const page_run& run, std::string_view link_name) {
  const page_settings& settings = run.settings();
  if (!settings.liblist.set) return false;  // the index page goes to standard output
  std::string page = run.links.library_folder;
  page.append(link_name);
  page += ".htm";
  const auto a = path_parts(page);
  const auto b = path_parts(settings.liblist.value);
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](std::string_view x, std::string_view y) { return equal_ignoring_case(x, y); });
}

page_status begin_library_page(page_run& run, const std::uint8_t* l) {
  const page_settings& settings = run.settings();
  const bool utf8 = pages_in_utf8(settings);
  library_pages_state& library_pages = run.library;
  char name[library_name_size];
  copy_field(l, library_record::library, name);
  // The page is written under the name the index line links to, the library name in lower case,
  // so that the link holds on a file system that tells letter case apart.
  const char* file = library_pages.library_link_name;
  const char* path = settings.libsub.set
                         ? spr("%s/%s/%s.htm", settings.websub.text(), settings.libsub.text(), file)
                         : spr("%s/%s.htm", settings.websub.text(), file);
  library_pages.page_path = path;
  library_pages.library_page = run.output().create(path);
  if (!library_pages.library_page) {
    const char* directory = settings.libsub.set
                                ? spr("%s/%s", settings.websub.text(), settings.libsub.text())
                                : settings.websub.text();
    if (!run.output().make_folder(directory)) {
      return page_failure(run, "ERROR: could not mkdir(%s)\n", directory);
    }
    library_pages.library_page = run.output().create(path);
    if (!library_pages.library_page) {
      return page_failure(run, "ERROR: could not open %s\n", library_pages.page_path);
    }
  }
  dos::text_writer& page = *library_pages.library_page;

  if (auto head = open_page_part(run, settings.filehead, "FILEHEAD", unset_part::logged,
                                 &library_pages.filehead)) {
    copy_text(*head, page, run.input);
  } else {
    put_default_head(page, utf8, "", "Another File Library", nullptr);
  }

  char title[library_record::title.width + 1];
  page.put("<H3>");
  put_catalogue_text(page, copy_field(l, library_record::title, title), utf8);
  page.put("  (");
  put_escaped(page, name, utf8);
  page.put(")</H3>\n");
  for (int i = 0; i < library_record::note_lines; ++i) {
    record_field line = {library_record::notes.offset + library_record::notes.width * i,
                         library_record::notes.width};
    std::string_view text = field_text(l, line);
    if (!text.empty()) {
      put_catalogue_text(page, text, utf8);
      page.put("\n");
    }
  }
  page.put("<BR>\n<PRE>\n");
  set_name(library_pages.page_library, name);
  search_page_begun(run);
  return page_status::done;
}

}  // namespace

void put_library_link(dos::text_writer& page, std::string_view folder, std::string_view link_name,
                      std::string_view name, bool utf8) {
  page.put("<A HREF=\"");
  page.put(folder);
  put_link_target(page, link_name);
  page.put(".htm\">");
  put_escaped(page, name, utf8);
  page.put("</A>");
}

bool safe_library_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '"' || c == '<' || c == '>') {
      return false;
    }
  }
  return true;
}

bool key_granted(const page_settings& settings, std::string_view key) {
  if (key.empty()) return true;
  for (const std::string& held : settings.key_list) {
    if (equal_ignoring_case(key, std::string_view(held))) return true;
  }
  return false;
}

bool library_page_open(const page_run& run) { return run.library.library_page != nullptr; }

library_change change_library(page_run& run, const std::uint8_t* file_record) {
  library_pages_state& library_pages = run.library;
  const auto answer = [&] {
    return library_pages.library_shown ? library_change::listed : library_change::skipped;
  };
  if (equal_ignoring_case(field_text(file_record, file_record::library),
                          std::string_view(library_pages.current_library))) {
    return answer();
  }

  const std::uint8_t* l = run.input.libraries->find_library(file_record);
  if (l == nullptr) {
    // A library missing from galfill.dat: its record is skipped, and the current library keeps
    // its answer, so that a shown library whose records resume after it keeps its entries.
    return library_change::skipped;
  }
  library_pages.library_record = l;
  std::string_view name = field_text(l, library_record::library);
  set_name(library_pages.current_library, name);
  library_pages.library_shown = false;
  const page_settings& settings = run.settings();
  bool shown =
      settings.master_access == 1 || key_granted(settings, field_text(l, library_record::view_key));
  if (shown && !safe_library_name(name)) {
    // A name that would steer the page outside its folder, or into markup, is never shown.
    run.run_log().print("Skipped library with unsafe name: %s\n", library_pages.current_library);
    shown = false;
  }
  if (shown) {
    std::memcpy(library_pages.library_link_name, library_pages.current_library, library_name_size);
    lower_in_place(library_pages.library_link_name);
    if (page_is_index_page(run, library_pages.library_link_name)) {
      // Listed, but without a page of its own or a link to one.
      run.run_log().print("Skipped library whose page would replace the index page: %s\n",
                          library_pages.current_library);
      write_index_line(run, l, false);
      return library_change::skipped;
    }
    write_index_line(run, l, true);
    if (library_page_open(run) && finish_library_page(run) == page_status::failed) {
      return library_change::failed;
    }
    if (begin_library_page(run, l) == page_status::failed) return library_change::failed;
    library_pages.library_shown = true;
  }
  return answer();
}

page_status finish_library_page(page_run& run) {
  library_pages_state& library_pages = run.library;
  dos::text_writer& page = *library_pages.library_page;
  page.put("</PRE>\n");
  write_credit_lines(page);

  if (auto foot = open_page_part(run, run.settings().filefoot, "FILEFOOT", unset_part::logged,
                                 &library_pages.filefoot)) {
    page.put("<HR>\n");
    copy_text(*foot, page, run.input);
  } else {
    page.put("</BODY></HTML>\n");
  }

  bool closed = page.close();
  library_pages.library_page.reset();
  if (check_page_closed(run, closed, library_pages.page_path) == page_status::failed) {
    return page_status::failed;
  }
  run.output().console().print("\bfinished %s\n", library_pages.page_library);
  return page_status::done;
}
