/*
 * Joins search_fold and cp437_code_points into one object literal, byte by byte.
 */
#include "pages/search_words.h"

#include <cstdio>

#include "pages/charset.h"

std::string search_fold_script_table() {
  std::string out = "{";
  for (int byte = 0x7F; byte < 0x100; ++byte) {
    char key[16];
    std::snprintf(key, sizeof key, "%u:\"", static_cast<unsigned>(cp437_code_points[byte]));
    if (out.size() > 1) out += ',';
    out += key;
    // Folded text is empty or plain lower-case letters, so it needs no escaping.
    out += search_fold[static_cast<std::size_t>(byte)];
    out += '"';
  }
  out += '}';
  return out;
}
