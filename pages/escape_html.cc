#include "pages/escape_html.h"

#include <algorithm>
#include <cstring>

#include "dos/text_file.h"
#include "run/run.h"

namespace {

// Each input character becomes at most six bytes ("&quot;"), and the NUL follows.
char result[escape_limit * 6 + 1];

}  // namespace

const char* html_entity(char c) {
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
      return nullptr;
  }
}

const char* escape_html(std::string_view line) {
  char* out = result;
  const std::size_t limit = std::min(line.size(), escape_limit);
  std::size_t count = 0;
  for (; count < limit; ++count) {
    const char c = line[count];
    if (c == '\0') break;
    if (c == '<' || c == '>' || c == '&' || c == '"') {
      const char* entity = html_entity(c);
      const std::size_t n = std::strlen(entity);
      std::memcpy(out, entity, n);
      out += n;
    } else {
      *out++ = c;
    }
  }
  *out = '\0';
  if (count >= escape_limit) {
    run_log().put("WWW error - escaped description too long!\n");
    dos::error_console().put("\aWWW error - escaped description too long!\n");
  }
  return result;
}

const char* escape_html(const char* line) { return escape_html(std::string_view(line)); }
