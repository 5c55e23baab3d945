#include "pages/escape_html.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/text_file.h"
#include "pages/charset.h"

namespace {

static_assert(page_bytes_per_catalogue_byte <= escaped_bytes_per_character);

// Each input character becomes at most six bytes ("&quot;"), and the NUL follows.
char result[escape_limit * escaped_bytes_per_character + 1];

// The characters that end a run of plain text: the four that have entities, the NUL, the line feed
// (which passes unchanged, but is noted) and the carriage return (which ends a description line).
constexpr auto stops = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'<', '>', '&', '"', '\0', '\n', '\r'}) table[c] = true;
  return table;
}();

// The end of the run of characters in text[from, limit) that stand for themselves and end nothing:
// the position of the first character with an entity, NUL, line feed or carriage return, or limit.
// Nothing at or past limit is read.
std::size_t plain_run_end(const char* text, std::size_t from, std::size_t limit) {
#if defined(__SSE2__)
  // Sixteen characters at a time while sixteen remain before the limit (never reading past it).
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                quot = _mm_set1_epi8('"'), nul = _mm_setzero_si128(), lf = _mm_set1_epi8('\n'),
                cr = _mm_set1_epi8('\r');
  while (from + 16 <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
    const __m128i line_ends = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, quot)), line_ends));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0)
      return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < limit && !stops[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

std::string_view html_entity(char c) {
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

char* add(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Characters that stand for themselves, as the form and kind want them.
char* add_plain(char* out, std::string_view text, text_kind kind, const page_form& form) {
  if (!form.utf8) return add(out, text);
  return kind == text_kind::catalogue_text ? append_catalogue_text(out, text)
                                           : append_link_target(out, text);
}

}  // namespace

void report_escape_limit(dos::text_writer& log) {
  log.put("WWW error - escaped description too long!\n");
  dos::error_console().put("\aWWW error - escaped description too long!\n");
}

char* escape_html(char* out, std::string_view line, dos::text_writer& log, const page_form& form,
                  text_kind kind) {
  const std::size_t limit = std::min(line.size(), escape_limit);
  std::size_t count = 0;
  while (count < limit) {
    const std::size_t run = plain_run_end(line.data(), count, limit);
    out = add_plain(out, line.substr(count, run - count), kind, form);
    count = run;
    if (count == limit || line[count] == '\0') break;
    const char c = line[count++];
    const std::string_view entity = html_entity(c);
    if (!entity.empty()) {
      out = add(out, entity);
    } else if (c == '\n') {
      if (form.crlf) *out++ = '\r';
      *out++ = '\n';
    } else {
      out = add_plain(out, std::string_view(&c, 1), kind, form);  // a CR stands for itself
    }
  }
  if (count >= escape_limit) report_escape_limit(log);
  return out;
}

const char* escape_html(std::string_view line, dos::text_writer& log) {
  char* end = escape_html(result, line, log, page_form{false, false});
  *end = '\0';
  return result;
}

const char* escape_html(const char* line, dos::text_writer& log) {
  return escape_html(std::string_view(line), log);
}
