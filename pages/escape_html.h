// HTML escaping of catalogue text: < > & and " become their character entities; every other byte
// passes unchanged. At most 200 input characters of one line are escaped; when the count reaches
// 200 the log and standard error get a warning, and the rest of the line is dropped.
//
// The one escaping of the program: description lines, file names, library names and download counts
// in the pages, and the description line of the escaping's own contract (a static result buffer),
// all go through escape_html_run below.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "dos/text_file.h"
#include "pages/charset.h"

constexpr std::size_t escape_limit = 200;

// The most bytes one character becomes: an entity ("&quot;"). A converted or percent-encoded byte
// (charset.h) and a line end (CR LF) take fewer.
constexpr std::size_t escaped_bytes_per_character = 6;

// How a page wants its text: catalogue text, converted to UTF-8 when the page is in UTF-8, a line
// feed written as the page's line end. Link targets are not text (link_target.h).
struct page_form {
  bool utf8;  // catalogue text converted from code page 437
  bool crlf;  // lines end with CR LF, not a plain line feed
};

// The end of the run of characters in text[from, limit) that stand for themselves and end nothing:
// the position of the first character with an entity, NUL, line feed or carriage return, or limit.
// Nothing at or past limit is read.
std::size_t plain_run_end(const char* text, std::size_t from, std::size_t limit);

// The entity of a character, or empty text when it stands for itself.
inline std::string_view html_entity(char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

// What escape_html_run wrote and read.
struct escaped_run {
  char* end;         // the end of what it wrote (no NUL)
  std::size_t read;  // the characters of the text it escaped
};

// Text that holds nothing to escape, as the form wants it; returns the end of what it wrote.
inline char* add_as_is(char* out, std::string_view text, const page_form& form) {
  if (form.utf8) return append_catalogue_text(out, text);
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The core of every escaping: escapes text from its start up to its first NUL or carriage return,
// or its end, at out, which has room for escaped_bytes_per_character bytes per character. A
// character with an entity becomes it, a line feed the page's line end, and the characters
// between go out as the form wants them, in one piece each. No
// limit of its own and no warning: a description line, which ends at its carriage return, is
// escaped with it directly by the file entries, which apply escape_limit to it as escape_html does.
// Inline: it runs for every name and description line of a page.
inline escaped_run escape_html_run(char* out, std::string_view text, const page_form& form) {
  const std::size_t limit = text.size();
  std::size_t at = 0;
  for (;;) {
    const std::size_t run = plain_run_end(text.data(), at, limit);
    out = add_as_is(out, text.substr(at, run - at), form);
    at = run;
    if (at == limit || text[at] == '\0' || text[at] == '\r') return {out, at};
    const std::string_view entity = html_entity(text[at++]);
    if (!entity.empty()) {
      std::memcpy(out, entity.data(), entity.size());
      out += entity.size();
    } else {  // a line feed in text: the page's line end
      if (form.crlf) *out++ = '\r';
      *out++ = '\n';
    }
  }
}

// The warning for a line that reached escape_limit characters, into the log and standard error.
void report_escape_limit(dos::text_writer& log);

// Escapes text up to its first NUL at out (room as above), a carriage return standing for itself;
// returns the end of what it wrote (no NUL). No limit.
inline char* escape_html_text(char* out, std::string_view text, const page_form& form) {
  std::size_t at = 0;
  for (;;) {
    const escaped_run run = escape_html_run(out, text.substr(at), form);
    out = run.end;
    at += run.read;
    if (at == text.size() || text[at] == '\0') return out;
    out = add_as_is(out, text.substr(at++, 1), form);  // a carriage return
  }
}

// Escapes at most escape_limit characters of line, as escape_html_text does; when the count
// reaches escape_limit, report_escape_limit.
inline char* escape_html(char* out, std::string_view line, dos::text_writer& log,
                         const page_form& form) {
  const std::string_view counted = line.substr(0, escape_limit);
  out = escape_html_text(out, counted, form);
  if (counted.size() == escape_limit && counted.find('\0') == std::string_view::npos) {
    report_escape_limit(log);
  }
  return out;
}

// Writes text escaped by escape_html_text into page, in one piece with the page's line ends;
// catalogue text, converted when utf8 is set.
void put_escaped(dos::text_writer& page, std::string_view text, bool utf8);

// The same into the one static result buffer, which the next call overwrites, as the text is
// stored (no conversion, a line feed stays one); the escaped text ends with a NUL.
const char* escape_html(const char* line, dos::text_writer& log);
const char* escape_html(std::string_view line, dos::text_writer& log);
