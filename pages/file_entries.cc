#include "pages/file_entries.h"

#include <algorithm>
#include <cstdint>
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
// link text is catalogue text (converted when the pages are in UTF-8); a link target is not. The
// characters between entities go out in one piece.
void put_escaped(dos::text_writer& page, const char* text, bool catalogue_text) {
  auto put_run = [&](std::string_view run) {
    if (catalogue_text) {
      put_catalogue_text(page, run);
    } else {
      put_link_target(page, run);
    }
  };
  const char* run = text;
  const char* p = text;
  for (; *p; ++p) {
    if (*p != '<' && *p != '>' && *p != '&' && *p != '"') continue;
    if (const char* entity = html_entity(*p)) {
      put_run(std::string_view(run, static_cast<std::size_t>(p - run)));
      page.put_line_part(entity);
      run = p + 1;
    }
  }
  put_run(std::string_view(run, static_cast<std::size_t>(p - run)));
}

// "%8ld" without the formatted-output machinery, which costs more than the rest of an entry:
// the decimal number, a minus sign in front when negative, right-aligned in eight columns and
// wider when it needs more.
void put_size_column(dos::text_writer& page, std::int32_t value) {
  char text[16];
  char* end = text + sizeof text;
  char* p = end;
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  while (end - p < 8) *--p = ' ';
  page.put(std::string_view(p, static_cast<std::size_t>(end - p)));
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
    page.put("<A HREF=\"ftp://");
    page.put(settings.ftpname.text());
    page.put(settings.libpfx.text());
    page.put("/");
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
  // The fill and the two separating spaces.
  constexpr std::string_view blanks = "              ";
  const std::size_t length = std::strlen(name);
  page.put(blanks.substr(0, std::max(name_column, length) - length + 2));

  bool name_line_ended = false;
  if (settings.incfiledate == 1 || settings.incfilesize == 1 || settings.incfiledlds == 1) {
    if (settings.incfiledate == 1) {
      char date[file_record::date.width + 1];
      page.put(decode_date(copy_field(r, file_record::date, date)));
      page.put("  ");
    }
    if (settings.incfilesize == 1) {
      put_size_column(page, field_i32(r, file_record::size_field));
      page.put(" bytes  ");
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
    bool line_feeds = false;
    const std::string_view escaped = escape_html_text(piece, &line_feeds);
    if (name_line_ended) page.put_line_part(description_indent);
    if (line_feeds || pages_in_utf8()) {
      put_catalogue_text(page, escaped);
    } else {
      page.put_line_part(escaped);
    }
    page.put("\n");
    name_line_ended = true;
  }
  if (!name_line_ended) page.put("\n");
}
