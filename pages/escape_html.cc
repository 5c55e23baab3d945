#include "pages/escape_html.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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

}  // namespace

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

void put_escaped(dos::text_writer& page, std::string_view text, bool utf8) {
  const page_form form = {utf8, page.line_end().size() == 2};
  std::string out(text.size() * escaped_bytes_per_character, '\0');
  char* const end = escape_html_text(out.data(), text, form);
  page.put_as_is(std::string_view(out.data(), static_cast<std::size_t>(end - out.data())));
}

void report_escape_limit(dos::text_writer& log) {
  log.put("WWW error - escaped description too long!\n");
  dos::error_console().put("\aWWW error - escaped description too long!\n");
}

const char* escape_html(std::string_view line, dos::text_writer& log) {
  char* end = escape_html(result, line, log, page_form{false, false});
  *end = '\0';
  return result;
}

const char* escape_html(const char* line, dos::text_writer& log) {
  return escape_html(std::string_view(line), log);
}
