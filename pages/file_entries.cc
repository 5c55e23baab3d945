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
constexpr std::string_view description_indent = "              ";  // 14 spaces, under the columns

// The most bytes one character of a record becomes in a page: an entity ("&quot;"); a converted
// or percent-encoded byte takes fewer.
constexpr std::size_t most_bytes_per_character = 6;
static_assert(page_bytes_per_catalogue_byte <= most_bytes_per_character);

// A line end in a page takes at most two bytes (CR LF); a line feed in a text becomes one.
constexpr std::size_t line_end_bytes = 2;
static_assert(line_end_bytes <= most_bytes_per_character);

// The longest text of the name line after the link's start: the library's part of the link
// target, the name twice (target and text), the markup around them, the fill, the three columns
// ("MM/DD/YY  ", a size of up to eleven characters and " bytes  ", "(downloads " with up to
// sixteen digits and ")") and the line end.
constexpr std::size_t name_line_bound = (library_name_size - 1) * page_bytes_per_catalogue_byte +
                                        1 + 2 * file_record::name.width * most_bytes_per_character +
                                        2 + 4 + name_column + 2 + 10 + 19 + 28 + line_end_bytes;
// Every description line shown takes at least two bytes of the field (a character and its CR)
// and gives at most the indent, six bytes per character and a line end; a line that is dropped
// at the end (no CR follows it) may stand in the buffer before it is taken back, and an entry
// without any line end gets a lone one.
constexpr std::size_t description_bound =
    (file_record::description.width + 1) / 2 *
        (description_indent.size() + most_bytes_per_character + line_end_bytes) +
    description_indent.size() + escape_limit * most_bytes_per_character + line_end_bytes;

// An entry's text after the start of its link, formed in memory with the page's own line ends
// and written into the page in one piece. The buffer holds the longest text a record can give.
class entry_text {
 public:
  explicit entry_text(const dos::text_writer& page) : crlf_(page.line_end().size() == 2) {}
  void add_line_end() {
    if (crlf_) *end_++ = '\r';
    *end_++ = '\n';
  }
  void add(std::string_view text) {
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  void add(char c) { *end_++ = c; }
  void add_catalogue_text(std::string_view text) {
    if (utf8_) {
      end_ = append_catalogue_text(end_, text);
    } else {
      add(text);
    }
  }
  void add_link_target(std::string_view text) {
    if (utf8_) {
      end_ = append_link_target(end_, text);
    } else {
      add(text);
    }
  }
  // A mark where later text can be taken back to.
  char* end() const { return end_; }
  void take_back_to(char* mark) { end_ = mark; }
  std::string_view text() const {
    return std::string_view(buffer_, static_cast<std::size_t>(end_ - buffer_));
  }

 private:
  const bool utf8_ = pages_in_utf8();
  const bool crlf_;
  char buffer_[name_line_bound + description_bound];
  char* end_ = buffer_;
};

// File names come from uploaders: they are written with the same four entities as descriptions,
// so a name cannot open markup in the page. A name without those characters is unchanged. The
// link text is catalogue text (converted when the pages are in UTF-8); a link target is not. The
// characters between entities go out in one piece. first_stop is where the name's first run of
// plain characters ends (plain_run_end from its start), found once for the name and its lower-case
// copy, which have their stops in the same places.
void add_escaped_name(entry_text& text, std::string_view name, bool catalogue_text,
                      std::size_t first_stop) {
  auto add_plain = [&](std::string_view plain) {
    if (catalogue_text) {
      text.add_catalogue_text(plain);
    } else {
      text.add_link_target(plain);
    }
  };
  std::size_t at = 0;
  for (std::size_t run = first_stop;; run = plain_run_end(name.data(), at, name.size())) {
    add_plain(name.substr(at, run - at));
    if (run == name.size()) return;
    const std::string_view entity = html_entity_text(name[run]);
    if (name[run] == '\n') {
      text.add_line_end();
    } else if (entity.empty()) {
      add_plain(name.substr(run, 1));  // a CR, which stands for itself
    } else {
      text.add(entity);
    }
    at = run + 1;
  }
}

// "%8ld" without the formatted-output machinery, which costs more than the rest of an entry:
// the decimal number, a minus sign in front when negative, right-aligned in eight columns and
// wider when it needs more.
void add_size_column(entry_text& text, std::int32_t value) {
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
  text.add(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// The start of a file's link, up to the library's part of its target.
void put_link_start(dos::text_writer& page) {
  if (settings.access_mode == 1) {
    page.put("<A HREF=\"");
  } else {
    page.put("<A HREF=\"ftp://");
    page.put(settings.ftpname.text());
    page.put(settings.libpfx.text());
    page.put("/");
  }
}

void add_name(entry_text& text, dos::text_writer& page, std::string_view name) {
  // Links depend on the library, not on the file.
  const bool linked =
      settings.access_mode != 0 &&
      (settings.master_access == 1 ||
       key_granted(field_text(catalogue.library_record, library_record::download_key)));
  page.put("\n");
  const std::size_t first_stop = plain_run_end(name.data(), 0, name.size());
  if (!linked) {
    add_escaped_name(text, name, true, first_stop);
    return;
  }
  put_link_start(page);
  text.add_link_target(library_pages.library_link_name);
  text.add('/');
  // A field's text never exceeds its width.
  char lower_name[file_record::name.width];
  const std::size_t length = std::min(name.size(), sizeof lower_name);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    lower_name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  add_escaped_name(text, std::string_view(lower_name, length), false, first_stop);
  text.add("\">");
  add_escaped_name(text, name, true, first_stop);
  text.add("</A>");
}

// Each piece of the description ended by a CR is a line of at most escape_limit characters,
// escaped; empty pieces are skipped, and text after the last CR is not shown. The field is read
// once, up to its NUL or its width; a line is formed as its characters are read and taken back
// when no CR ends it. A line begins with the indent when a line of the entry has ended before it.
// Returns whether a line has ended.
bool add_description(entry_text& text, const std::uint8_t* r, bool line_ended) {
  const char* field = reinterpret_cast<const char*>(r + file_record::description.offset);
  constexpr std::size_t width = file_record::description.width;
  std::size_t at = 0;
  while (at < width) {
    const std::size_t start = at;
    char* const line_start = text.end();
    if (line_ended) text.add(description_indent);
    const std::size_t limit = std::min(start + escape_limit, width);
    for (;;) {
      const std::size_t run = plain_run_end(field, at, limit);
      text.add_catalogue_text(std::string_view(field + at, run - at));
      at = run;
      if (at == limit || field[at] == '\r' || field[at] == '\0') break;
      const std::string_view entity = html_entity_text(field[at]);
      if (entity.empty()) {
        text.add_line_end();  // a line feed, the one other character that stops a run
      } else {
        text.add(entity);
      }
      ++at;
    }
    if (at == width || field[at] == '\0') {
      text.take_back_to(line_start);
      break;
    }
    if (at == limit) {
      // The line has reached the limit: the rest of it, up to its CR, is dropped.
      while (at < width && field[at] != '\r' && field[at] != '\0') ++at;
      if (at == width || field[at] == '\0') {
        text.take_back_to(line_start);
        break;
      }
      report_escape_limit();
    }
    ++at;  // the CR
    if (at - 1 == start) {
      text.take_back_to(line_start);
      continue;
    }
    text.add_line_end();
    line_ended = true;
  }
  return line_ended;
}

}  // namespace

int accept_file_record(const std::uint8_t* r) {
  const std::string_view date = field_text(r, file_record::date);
  return !date.empty() && !equal_ignoring_case(date, std::string_view("0000000"));
}

void write_file_entry(const std::uint8_t* r) {
  dos::text_writer& page = *library_pages.page;
  entry_text text(page);
  const std::string_view name = field_text(r, file_record::name);
  add_name(text, page, name);
  // The fill and the two separating spaces.
  constexpr std::string_view blanks = "              ";
  text.add(blanks.substr(0, std::max(name_column, name.size()) - name.size() + 2));

  bool line_ended = false;
  if (settings.incfiledate == 1 || settings.incfilesize == 1 || settings.incfiledlds == 1) {
    if (settings.incfiledate == 1) {
      text.add(decode_date(field_text(r, file_record::date)));
      text.add("  ");
    }
    if (settings.incfilesize == 1) {
      add_size_column(text, field_i32(r, file_record::size_field));
      text.add(" bytes  ");
    }
    if (settings.incfiledlds == 1) {
      std::string_view count = field_text(r, file_record::downloads);
      while (!count.empty() && count.front() == '0') count.remove_prefix(1);
      text.add("(downloads ");
      text.add(count.empty() ? std::string_view("0") : count);
      text.add(")");
    }
    text.add_line_end();
    line_ended = true;
  }

  if (!add_description(text, r, line_ended)) text.add_line_end();
  page.put_as_is(text.text());
}
