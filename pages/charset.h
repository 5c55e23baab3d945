// Catalogue text as it reaches the pages. Board catalogues are written in code page 437; with the
// setting CHARSET=UTF-8 every catalogue text written into a page (library names, titles, notes,
// file names, descriptions) is converted to UTF-8, so today's browsers show box-drawing
// characters, accented letters and symbols as the board does. Without it every byte is written
// as stored. Paths on disk are never converted, nor are link targets: their bytes from 0x80 on
// are percent-encoded (%C9) whatever the charset (link_target.h), so the browser asks for exactly
// the stored bytes and links keep matching the files on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos/text_file.h"
#include "pages/page_settings.h"

// The Unicode code point of every code page 437 byte. Bytes below 0x20 are kept as they are (line
// and control characters), 0x20 to 0x7E are ASCII, and 0x7F is the house glyph.
extern const std::uint16_t cp437_code_points[256];

// Whether pages get their catalogue text in UTF-8 (CHARSET=UTF-8).
inline bool pages_in_utf8(const page_settings& settings) { return settings.charset.set; }

// Writes catalogue text into a page: converted to UTF-8 when utf8 is set, else as is.
void put_catalogue_text(dos::text_writer& page, std::string_view text, bool utf8);

// The most bytes one byte of catalogue text becomes in a page: a UTF-8 sequence or a
// percent-encoded byte.
constexpr std::size_t page_bytes_per_catalogue_byte = 3;

// One byte of catalogue text in UTF-8: writes its sequence (1 to page_bytes_per_catalogue_byte
// bytes) at out and returns the end of what it wrote.
inline char* append_catalogue_byte(char* out, unsigned char byte) {
  const std::uint16_t code = cp437_code_points[byte];
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Catalogue text formed in memory, converted to UTF-8: writes it at out, which has room for
// page_bytes_per_catalogue_byte bytes per byte of text, and returns the end of what it wrote.
char* append_catalogue_text(char* out, std::string_view text);
