// HTML escaping of catalogue text: < > & and " become their character entities; every other byte
// passes unchanged. At most 200 input characters of one line are escaped; when the count reaches
// 200 the log and standard error get a warning, and the rest of the line is dropped.
//
// The one escaping of the program: description lines and file names in the pages, and the
// description line of the escaping's own contract (a static result buffer) all go through
// escape_html below.
#pragma once

#include <cstddef>
#include <string_view>

#include "dos/text_file.h"

constexpr std::size_t escape_limit = 200;

// The most bytes one character becomes: an entity ("&quot;"). A converted or percent-encoded byte
// (charset.h) and a line end (CR LF) take fewer.
constexpr std::size_t escaped_bytes_per_character = 6;

// How a page wants its text.
struct page_form {
  bool utf8;  // catalogue text converted from code page 437, link targets percent-encoded
  bool crlf;  // lines end with CR LF, not a plain line feed
};

// What the text is in the page, for the conversion of its bytes when the page is in UTF-8.
enum class text_kind { catalogue_text, link_target };

// Escapes at most escape_limit characters of line, up to its first NUL, at out, which has room for
// escaped_bytes_per_character bytes per character; returns the end of what it wrote (no NUL). A
// line feed becomes the page's line end, a carriage return stands for itself, and the characters
// between entities go out as the form and kind want them, in one piece each. When the count
// reaches escape_limit, report_escape_limit.
char* escape_html(char* out, std::string_view line, dos::text_writer& log, const page_form& form,
                  text_kind kind = text_kind::catalogue_text);

// The same into the one static result buffer, which the next call overwrites, as the text is
// stored (no conversion, a line feed stays one); the escaped text ends with a NUL.
const char* escape_html(const char* line, dos::text_writer& log);
const char* escape_html(std::string_view line, dos::text_writer& log);

// The warning for a line that reached escape_limit characters, into the log and standard error.
void report_escape_limit(dos::text_writer& log);
