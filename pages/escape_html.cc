#include "pages/escape_html.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/text_file.h"

namespace {

// Each input character becomes at most six bytes ("&quot;"), and the NUL follows.
char result[escape_limit * 6 + 1];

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

std::string_view html_entity_text(char c) {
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

const char* html_entity(char c) {
  const std::string_view entity = html_entity_text(c);
  return entity.empty() ? nullptr : entity.data();
}

void report_escape_limit(dos::text_writer& log) {
  log.put("WWW error - escaped description too long!\n");
  dos::error_console().put("\aWWW error - escaped description too long!\n");
}

std::string_view escape_html_text(std::string_view line, dos::text_writer& log, bool* line_feeds) {
  bool line_feed_seen = false;
  char* out = result;
  const std::size_t limit = std::min(line.size(), escape_limit);
  std::size_t count = 0;
  while (count < limit) {
    // The characters up to the next one that needs an entity (or ends the text) go out in one
    // copy.
    const std::size_t run = plain_run_end(line.data(), count, limit);
    std::memcpy(out, line.data() + count, run - count);
    out += run - count;
    count = run;
    if (count == limit || line[count] == '\0') break;
    const char c = line[count++];
    const std::string_view entity = html_entity_text(c);
    if (entity.empty()) {
      // A line feed or carriage return, which stands for itself.
      line_feed_seen = line_feed_seen || c == '\n';
      *out++ = c;
    } else {
      std::memcpy(out, entity.data(), entity.size());
      out += entity.size();
    }
  }
  *out = '\0';
  if (count >= escape_limit) report_escape_limit(log);
  if (line_feeds != nullptr) *line_feeds = line_feed_seen;
  return std::string_view(result, static_cast<std::size_t>(out - result));
}

const char* escape_html(std::string_view line, dos::text_writer& log) {
  return escape_html_text(line, log).data();
}

const char* escape_html(const char* line, dos::text_writer& log) {
  return escape_html(std::string_view(line), log);
}
