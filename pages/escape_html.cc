#include "pages/escape_html.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dos/text_file.h"
#include "run/run.h"

namespace {

// Each input character becomes at most six bytes ("&quot;"), and the NUL follows.
char result[escape_limit * 6 + 1];

// The characters that end a run of plain text: the four that have entities, and the NUL.
constexpr auto stops = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'<', '>', '&', '"', '\0'}) table[c] = true;
  return table;
}();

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

std::string_view escape_html_text(std::string_view line) {
  char* out = result;
  const std::size_t limit = std::min(line.size(), escape_limit);
  std::size_t count = 0;
  while (count < limit) {
    // The characters up to the next one that needs an entity (or ends the text) go out in one
    // copy.
    std::size_t run = count;
    while (run < limit && !stops[static_cast<unsigned char>(line[run])]) ++run;
    std::memcpy(out, line.data() + count, run - count);
    out += run - count;
    count = run;
    if (count == limit || line[count] == '\0') break;
    const char* entity = html_entity(line[count]);
    const std::size_t n = std::strlen(entity);
    std::memcpy(out, entity, n);
    out += n;
    ++count;
  }
  *out = '\0';
  if (count >= escape_limit) {
    run_log().put("WWW error - escaped description too long!\n");
    dos::error_console().put("\aWWW error - escaped description too long!\n");
  }
  return std::string_view(result, static_cast<std::size_t>(out - result));
}

const char* escape_html(std::string_view line) { return escape_html_text(line).data(); }

const char* escape_html(const char* line) { return escape_html(std::string_view(line)); }
