// Writes the catalogue the search page's tests search: galfilf.dat and galfill.dat in the folder
// given, with the given number of generated files besides a fixed set of hard cases.
//
//   search_catalogue FOLDER FILES
//
// The fixed cases: names and descriptions with markup, quotes and ampersands; accented letters and
// the sharp s of code page 437; a hidden library (view key SYSOP) and a library whose files are not
// linked (download key PATRON); unlisted files; a library, AAA, whose files come in two stretches
// of the walk (key 1 of galfilf.dat tells letter case apart, so the files stored under "aaa" come
// after every upper-case library, and its page is written anew), so that only the second
// stretch's files may be found. The generated files spread over three libraries; nearly all of
// them have a description word beginning with "com", a prefix common to most files, and their
// other words come from a small list, so that many words are shared by many files. Exit codes: 0
// written, 1 not, 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

library_spec library(const char* name, const char* title, const char* view = "",
                     const char* download = "") {
  library_spec l;
  l.library = name;
  l.title = title;
  l.view_key = view;
  l.download_key = download;
  return l;
}

file_spec file(const char* library, const std::string& name, const std::string& description,
               const char* date = "1030916") {
  file_spec f;
  f.library = library;
  f.name = name;
  f.description = description;
  f.date = date;
  return f;
}

const char* const words[] = {"common",  "commander", "commodore", "compress", "compiler",
                             "game",    "games",     "gamma",     "utility",  "util",
                             "text",    "textual",   "doom",      "doomsday", "editor",
                             "edit",    "viewer",    "view",      "sound",    "soundtrack",
                             "archive", "arcade",    "version",   "verbose",  "zip"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: search_catalogue FOLDER FILES\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  if (count < 0 || count > 99999) {
    std::fprintf(stderr, "search_catalogue: FILES must be 0 to 99999\n");
    return 2;
  }
  std::vector<library_spec> libraries = {
      library("AAA", "Two stretches"),       library("GAMES", "Games"),
      library("MARKUP", "Names & <markup>"), library("NOLINK", "Not linked", "", "PATRON"),
      library("SECRET", "Hidden", "SYSOP"),  library("TEXTS", "Texts"),
      library("UTILS", "Utilities"),
  };
  std::vector<file_spec> files = {
      file("AAA", "FIRST.ZIP", "Stretchone only in the first stretch\r"),
      file("BBB", "ORPHAN.ZIP", "Orphanword of a library that is not there\r"),
      file("aaa", "SECOND.ZIP", "Stretchtwo only in the second stretch\r"),
      file("MARKUP", "<B>X.ZIP", "<script>document.title=\"pwned\"</script>\r"),
      file("MARKUP", "Q\"T.ZIP", "<img src=x onerror=\"document.title='pwned'\"> markup\r"),
      file("MARKUP", "A&B.TXT", "\"double\" and 'single' quotes & ampersand &amp; &lt;\r"),
      file("MARKUP", "CAFE.TXT",
           "Caf\x82 cr\x88me in der Stra\xE1"
           "e, \x9A"
           "ber \x91on\r"),
      file("MARKUP", "LONG.TXT", std::string(230, 'x') + " tail\rsecond line\r"),
      file("MARKUP", "TAIL.TXT", "shown line\rtailword after the last CR"),
      file("NOLINK", "PLAIN.ZIP", "Plainfile not linked\r"),
      file("SECRET", "HIDDEN.ZIP", "Hiddenword never found\r"),
      file("UTILS", "UNLISTED.ZIP", "Unlistedword never found\r", "0000000"),
      file("UTILS", "NODATE.ZIP", "Nodateword never found\r", ""),
  };
  unsigned seed = 12345;
  auto next = [&seed](unsigned below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  const char* const bulk[] = {"GAMES", "TEXTS", "UTILS"};
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%05ld.%s", i % 100000,
                  i % 3 == 0   ? "ZIP"
                  : i % 3 == 1 ? "TXT"
                               : "EXE");
    std::string description;
    const unsigned lines = 1 + next(3);
    for (unsigned l = 0; l < lines; ++l) {
      const unsigned n = 2 + next(4);
      for (unsigned w = 0; w < n; ++w) {
        if (w > 0) description += ' ';
        description += words[next(sizeof words / sizeof words[0])];
      }
      if (l == 0 && next(20) != 0) description += " com" + std::to_string(i % 50);
      description += '\r';
    }
    files.push_back(file(bulk[i % 3], name, description));
  }
  test_support::catalogue_options options;
  options.case_blind_walk_key = false;
  try {
    test_support::write_catalogue(argv[1], libraries, files, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_catalogue: %s\n", e.what());
    return 1;
  }
  return 0;
}
