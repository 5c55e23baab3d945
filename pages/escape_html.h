// HTML escaping of description lines: < > & and " become their character entities; every other
// byte passes unchanged. At most 200 input characters of one line are escaped; when the count
// reaches 200 the log and standard error get a warning, and the rest of the line is dropped.
#pragma once

#include <cstddef>
#include <string_view>

#include "dos/text_file.h"

constexpr std::size_t escape_limit = 200;

// Escapes the line into the one static result buffer, which the next call overwrites.
const char* escape_html(const char* line, dos::text_writer& log);
const char* escape_html(std::string_view line, dos::text_writer& log);
// The same, giving the escaped text with its length (still in the static buffer), and telling
// through line_feeds, when given, whether the text holds a line feed.
std::string_view escape_html_text(std::string_view line, dos::text_writer& log,
                                  bool* line_feeds = nullptr);

// The entity for a character, or nullptr when it stands for itself.
const char* html_entity(char c);
// The same as a text; empty when the character stands for itself.
std::string_view html_entity_text(char c);

// The end of the run of characters in text[from, limit) that stand for themselves and end nothing:
// the position of the first character with an entity, NUL, line feed or carriage return, or limit.
// Nothing at or past limit is read.
std::size_t plain_run_end(const char* text, std::size_t from, std::size_t limit);

// The warning for a line that reached escape_limit characters, into the log and standard error.
void report_escape_limit(dos::text_writer& log);
