#include "pages/file_entries.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "catalog/records.h"
#include "pages/charset.h"
#include "pages/escape_html.h"
#include "pages/library_pages.h"
#include "pages/link_target.h"
#include "pages/page_settings.h"
#include "pages/text_helpers.h"

namespace {

constexpr std::size_t name_column = 12;  // the visible name and its fill take twelve columns
constexpr std::string_view description_indent = "              ";  // 14 spaces, under the columns

// The most bytes one character of a record becomes in a page: an entity ("&quot;"); a converted
// or percent-encoded byte, and a line end (a line feed in a text becomes one), take fewer.
constexpr std::size_t most_bytes_per_character = escaped_bytes_per_character;
static_assert(link_bytes_per_byte <= most_bytes_per_character);

// A line end in a page takes at most two bytes (CR LF).
constexpr std::size_t line_end_bytes = 2;

// The longest text of the name line after the link's start: the library's part of the link
// target, the name twice (target and text), the markup around them, the fill, the three columns
// ("MM/DD/YY  ", a size of up to eleven characters and " bytes  ", "(downloads " with the
// field's sixteen characters, each of which may become an entity, and ")") and the line end.
constexpr std::size_t name_line_bound =
    (library_name_size - 1) * link_bytes_per_byte + 1 +
    2 * file_record::name.width * most_bytes_per_character + 2 + 4 + name_column + 2 + 10 + 19 +
    12 + file_record::downloads.width * most_bytes_per_character + line_end_bytes;
// Every description line shown takes at least two bytes of the field (a character and its CR)
// and gives at most the indent, six bytes per character and a line end; a line that is dropped
// at the end (no CR follows it) may stand in the buffer before it is taken back, and an entry
// without any line end gets a lone one.
constexpr std::size_t description_bound =
    (file_record::description.width + 1) / 2 *
        (description_indent.size() + most_bytes_per_character + line_end_bytes) +
    description_indent.size() + escape_limit * most_bytes_per_character + line_end_bytes;

// An entry's text after the start of its link is formed in memory, with the page's own line ends,
// and written into the page in one piece. Each part of it is written at out, where the buffer has
// room for it, by a function that returns the end of what it wrote. The buffer holds the longest
// text a record can give.
constexpr std::size_t entry_bound = name_line_bound + description_bound;

char* add(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* add_line_end(char* out, const page_form& form) {
  if (form.crlf) *out++ = '\r';
  *out++ = '\n';
  return out;
}

// "%8ld" without the formatted-output machinery, which costs more than the rest of an entry:
// the decimal number, a minus sign in front when negative, right-aligned in eight columns and
// wider when it needs more.
char* add_size_column(char* out, std::int32_t value) {
  char digits[16];
  char* end = digits + sizeof digits;
  char* p = end;
  std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  while (end - p < 8) *--p = ' ';
  return add(out, std::string_view(p, static_cast<std::size_t>(end - p)));
}

// The start of a file's link, up to the library's part of its target.
void put_link_start(dos::text_writer& page, const entry_links& links) {
  page.put("<A HREF=\"");
  page.put(links.start);
}

// File names come from uploaders: they are escaped as descriptions are, so a name cannot open
// markup in the page; a name without those characters is unchanged. The link text is catalogue
// text (converted when the pages are in UTF-8, a line feed in it written as the page's line end);
// a link target is not: both its parts are written by append_link_target (link_target.h). The
// download count is written the same way as link text.
char* add_name(char* out, dos::text_writer& page, std::string_view name, const entry_links& links,
               const page_form& form) {
  page.put("\n");
  // A name with nothing to escape, the usual case, is written as it stands.
  auto put_text = [&](char* at, std::string_view text) {
    return plain_run_end(text.data(), 0, text.size()) == text.size()
               ? add_as_is(at, text, form)
               : escape_html_text(at, text, form);
  };
  if (!links.linked) return put_text(out, name);
  put_link_start(page, links);
  // The library's part of the target: its lower-cased name, which safe_library_name has cleared.
  out = append_link_target(out, links.library_link_name, link_use::page);
  *out++ = '/';
  // A field's text never exceeds its width.
  char lower_name[file_record::name.width];
  const std::size_t length = std::min(name.size(), sizeof lower_name);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    lower_name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out = append_link_target(out, std::string_view(lower_name, length), link_use::page);
  out = add(out, "\">");
  out = put_text(out, name);
  return add(out, "</A>");
}

// Each piece of the description ended by a CR is a line of at most escape_limit characters,
// escaped; empty pieces are skipped, and text after the last CR is not shown. The field is read
// once, up to its NUL or its width; a line is escaped as its characters are read and taken back
// when no CR ends it. A line begins with the indent when a line of the entry has ended before it.
// line_ended tells whether a line has ended, before and after.
char* add_description(char* out, const std::uint8_t* r, bool* line_ended, const page_form& form,
                      dos::text_writer& log) {
  const char* field = reinterpret_cast<const char*>(r + file_record::description.offset);
  constexpr std::size_t width = file_record::description.width;
  std::size_t at = 0;
  while (at < width) {
    const std::size_t start = at;
    char* const line_start = out;
    if (*line_ended) out = add(out, description_indent);
    const std::size_t limit = std::min(start + escape_limit, width);
    const escaped_run run = escape_html_run(out, std::string_view(field + at, limit - at), form);
    out = run.end;
    at += run.read;
    if (at == width || field[at] == '\0') return line_start;
    if (at == limit) {
      // The line has reached the limit: the rest of it, up to its CR, is dropped.
      while (at < width && field[at] != '\r' && field[at] != '\0') ++at;
      if (at == width || field[at] == '\0') return line_start;
      report_escape_limit(log);
    }
    ++at;  // the CR
    if (at - 1 == start) {
      out = line_start;  // an empty piece
      continue;
    }
    out = add_line_end(out, form);
    *line_ended = true;
  }
  return out;
}

}  // namespace

bool entry_has_columns(const page_settings& settings) {
  return settings.incfiledate == 1 || settings.incfilesize == 1 || settings.incfiledlds == 1;
}

char* add_entry_columns(char* out, const page_settings& settings, const std::uint8_t* r) {
  if (settings.incfiledate == 1) {
    char date[date_buffer_size];
    out = add(out, decode_date_into(date, field_text(r, file_record::date)));
    out = add(out, "  ");
  }
  if (settings.incfilesize == 1) {
    out = add_size_column(out, field_i32(r, file_record::size_field));
    out = add(out, " bytes  ");
  }
  if (settings.incfiledlds == 1) {
    std::string_view count = field_text(r, file_record::downloads);
    while (!count.empty() && count.front() == '0') count.remove_prefix(1);
    if (count.empty()) count = "0";
    out = add(out, "(downloads ");
    out = add(out, count);
    out = add(out, ")");
  }
  return out;
}

bool accept_file_record(const std::uint8_t* r) {
  const std::string_view date = field_text(r, file_record::date);
  return !date.empty() && !equal_ignoring_case(date, std::string_view("0000000"));
}

entry_links current_library_links(const page_run& run) {
  const page_settings& settings = run.settings();
  // Links depend on the library, not on the file.
  const bool linked =
      settings.access_mode != access_kind::no_links &&
      (settings.master_access == 1 ||
       key_granted(settings, field_text(run.library.library_record, library_record::download_key)));
  return entry_links{run.library.library_link_name, linked, run.links.files_from_library_page};
}

void write_file_entry(page_run& run, const std::uint8_t* r) {
  write_file_entry(run, *run.library.library_page, r, current_library_links(run));
}

void write_file_entry(const page_run& run, dos::text_writer& page, const std::uint8_t* r,
                      const entry_links& links) {
  const page_settings& settings = run.settings();
  const page_form form = {pages_in_utf8(settings), page.line_end().size() == 2};
  char text[entry_bound];
  const std::string_view name = field_text(r, file_record::name);
  char* out = add_name(text, page, name, links, form);
  // The fill and the two separating spaces.
  constexpr std::string_view blanks = "              ";
  out = add(out, blanks.substr(0, std::max(name_column, name.size()) - name.size() + 2));

  bool line_ended = false;
  if (entry_has_columns(settings)) {
    char columns[entry_columns_bound];
    const char* end = add_entry_columns(columns, settings, r);
    out = escape_html_text(out, std::string_view(columns, static_cast<std::size_t>(end - columns)),
                           form);
    out = add_line_end(out, form);
    line_ended = true;
  }

  out = add_description(out, r, &line_ended, form, run.run_log());
  if (!line_ended) out = add_line_end(out, form);
  page.put_as_is(std::string_view(text, static_cast<std::size_t>(out - text)));
}
