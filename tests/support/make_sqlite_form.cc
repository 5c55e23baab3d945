// Writes the SQLite form of a Btrieve file (sqlite_form.h), for tests and benchmarks that run the
// programs on it.
//
//   make_sqlite_form FILE DB [--version N] [--journal MODE]
//
// Exit codes: 0 written, 1 FILE could not be read or DB written, 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/sqlite_form.h"

int main(int argc, char** argv) {
  test_support::sqlite_form_options options;
  std::string names[2];
  int named = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--version" || a == "--journal") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (a == "--journal") {
        options.journal_mode = value;
      } else if (value == "2" || value == "3") {
        options.version = value[0] - '0';
      } else {
        named = 3;
      }
    } else if (named < 2 && !a.empty() && a[0] != '-') {
      names[named++] = a;
    } else {
      named = 3;
    }
  }
  if (named != 2) {
    std::fprintf(stderr, "usage: %s FILE DB [--version 2|3] [--journal MODE]\n", argv[0]);
    return 2;
  }
  const std::string failure = test_support::convert_to_sqlite_form(names[0], names[1], options);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
    return 1;
  }
  return 0;
}
