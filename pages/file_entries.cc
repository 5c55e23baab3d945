#include "pages/file_entries.h"

#include <cstring>
#include <string_view>

#include "catalog/records.h"
#include "pages/charset.h"
#include "pages/escape_html.h"
#include "pages/library_pages.h"
#include "pages/text_helpers.h"
#include "run/catalogue_walk.h"
#include "run/configuration.h"

namespace {

constexpr std::size_t name_column = 12;  // the visible name and its fill take twelve columns
constexpr char description_indent[] = "              ";  // 14 spaces, under the columns

// File names come from uploaders: they are written with the same four entities as descriptions,
// so a name cannot open markup in the page. A name without those characters is unchanged. The
// link text is catalogue text (converted when the pages are in UTF-8); a link target is not.
void put_escaped(dos::text_writer& page, const char* text, bool catalogue_text) {
  for (const char* p = text; *p; ++p) {
    if (const char* entity = html_entity(*p)) {
      page.put(entity);
    } else if (catalogue_text) {
      put_catalogue_text(page, std::string_view(p, 1));
    } else {
      put_link_target(page, std::string_view(p, 1));
    }
  }
}

void write_name(dos::text_writer& page, const char* name) {
  char lower_name[file_record::name.width + 1];
  std::memcpy(lower_name, name, sizeof lower_name);
  lower_in_place(lower_name);

  // Links depend on the library, not on the file.
  bool linked = settings.access_mode != 0 &&
                (settings.master_access == 1 ||
                 key_granted(field_text(catalogue.library_record, library_record::download_key)));
  page.put("\n");
  if (!linked) {
    put_escaped(page, name, true);
    return;
  }
  if (settings.access_mode == 1) {
    page.put("<A HREF=\"");
  } else {
    page.print("<A HREF=\"ftp://%s%s/", settings.ftpname.text(), settings.libpfx.text());
  }
  put_link_target(page, library_pages.library_link_name);
  page.put("/");
  put_escaped(page, lower_name, false);
  page.put("\">");
  put_escaped(page, name, true);
  page.put("</A>");
}

}  // namespace

int accept_file_record(const std::uint8_t* r) {
  char date[file_record::date.width + 1];
  copy_field(r, file_record::date, date);
  return date[0] != '\0' && !equal_ignoring_case(date, "0000000");
}

void write_file_entry(const std::uint8_t* r) {
  dos::text_writer& page = *library_pages.page;
  char name[file_record::name.width + 1];
  copy_field(r, file_record::name, name);
  write_name(page, name);
  for (std::size_t i = std::strlen(name); i < name_column; ++i) page.put(' ');
  page.put("  ");

  bool name_line_ended = false;
  if (settings.incfiledate == 1 || settings.incfilesize == 1 || settings.incfiledlds == 1) {
    if (settings.incfiledate == 1) {
      char date[file_record::date.width + 1];
      page.print("%s  ", decode_date(copy_field(r, file_record::date, date)));
    }
    if (settings.incfilesize == 1) {
      page.print("%8ld bytes  ", static_cast<long>(field_i32(r, file_record::size_field)));
    }
    if (settings.incfiledlds == 1) {
      std::string_view count = field_text(r, file_record::downloads);
      while (!count.empty() && count.front() == '0') count.remove_prefix(1);
      page.put("(downloads ");
      page.put(count.empty() ? std::string_view("0") : count);
      page.put(")");
    }
    page.put("\n");
    name_line_ended = true;
  }

  // Each piece of the description ended by a CR is a line; empty pieces are skipped, and text after
  // the last CR is not shown.
  std::string_view description = field_text(r, file_record::description);
  for (std::size_t cr; (cr = description.find('\r')) != std::string_view::npos;
       description.remove_prefix(cr + 1)) {
    std::string_view piece = description.substr(0, cr);
    if (piece.empty()) continue;
    const char* escaped = escape_html(piece);
    if (name_line_ended) page.put(description_indent);
    put_catalogue_text(page, escaped);
    page.put("\n");
    name_line_ended = true;
  }
  if (!name_line_ended) page.put("\n");
}
