// Names in another letter case, as a board host with case-blind file names may store or give
// them. Only the ASCII letters A to Z change.
#pragma once

#include <string>

namespace test_support {

inline std::string upper_case(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

inline std::string lower_case(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Every word capitalised, the rest in lower case: "parts/LIBHEAD.HTM" -> "Parts/Libhead.Htm".
inline std::string mixed_case(std::string s) {
  bool start = true;
  for (char& c : s) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) c = start ? upper_case(std::string(1, c))[0] : lower_case(std::string(1, c))[0];
    start = !letter;
  }
  return s;
}

}  // namespace test_support
