// A text as a JSON string for btrutil's reports: quotes and backslashes escaped, control bytes
// and bytes from 0x7F written as \u00XX, so the report stays ASCII whatever the file holds.
#pragma once

#include <cstdio>
#include <string>

namespace btrutil {

inline std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace btrutil
