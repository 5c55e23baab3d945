/*
 * Turns a stored name into link text through a table, built at compile time, that gives each byte
 * value one of four kinds. The pointer form does the encoding; the string form makes room and
 * calls it, and the page form goes through a temporary string.
 */
#include "pages/link_target.h"

#include <array>

#include "pages/escape_html.h"

namespace {

enum : unsigned char {
  copied = 0,
  percent = 1,       // in every link
  markup = 2,        // an entity in a page, percent-encoded in an address
  address_only = 3,  // copied into a page, percent-encoded in an address
};

// copied is 0, so the zero-filled table copies every byte the loops leave alone.
constexpr auto link_byte_kind = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[static_cast<std::size_t>(c)] = percent;
  for (int c = 0x7F; c <= 0xFF; ++c) table[static_cast<std::size_t>(c)] = percent;
  for (unsigned char c : {'%', '#', '?', '&', '\\'}) table[c] = percent;
  for (unsigned char c : {'"', '<', '>'}) table[c] = markup;
  for (unsigned char c : {'^', '`', '{', '|', '}'}) table[c] = address_only;
  return table;
}();

}  // namespace

char* append_link_target(char* out, std::string_view name, link_use use) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : name) {
    // Where char is signed, a byte from 0x80 would otherwise be a negative index.
    const unsigned char u = static_cast<unsigned char>(c);
    const unsigned char kind = link_byte_kind[u];
    // "^" (0x5E) stays as it is in a page and becomes "%5E" in an address.
    if (kind == copied || (kind == address_only && use == link_use::page)) {
      *out++ = c;
    } else if (kind == markup && use == link_use::page) {
      const std::string_view entity = html_entity(c);
      for (char e : entity) *out++ = e;
    } else {
      *out++ = '%';
      *out++ = hex[u >> 4];
      *out++ = hex[u & 0x0F];
    }
  }
  return out;
}

void append_link_target(std::string& out, std::string_view name, link_use use) {
  const std::size_t at = out.size();
  // Room for the worst case, cut back below to what was written; name must not view out, whose
  // buffer may move here.
  out.resize(at + name.size() * link_bytes_per_byte);
  char* const end = append_link_target(out.data() + at, name, use);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void put_link_target(dos::text_writer& page, std::string_view name) {
  std::string text;
  append_link_target(text, name, link_use::page);
  page.put(text);
}
