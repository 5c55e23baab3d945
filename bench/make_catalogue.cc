// Writes a large, lifelike catalogue for the whole-run benchmark (bench/run): galfilf.dat and
// galfill.dat in the folder given, with the file records in key-1 order, shuffled, or between the
// two.
//
//   bench_make_catalogue <folder> <files> <libraries> sorted|shuffled|shuffled:P
//
// shuffled:P (P from 1 to 99) leaves the records in key-1 order but for P percent of them, picked
// at random, which are shuffled among their places: a catalogue written in key order once and
// partly rewritten since.
//
// Files from 1 to 36^5 - 1, libraries from 1 to 99999; the folder must exist. Exit codes: 0 the
// catalogue is written, 1 a file could not be written, 2 wrong usage.
//
// galfilf.dat: 6.x, 4096-byte pages, 1007-byte records (four to a page). Key 0 the file name,
// key 1 the library name then the file name, both zstrings compared without regard to letter
// case. Every file name is unique in the whole catalogue (its last characters before the
// extension count the file in base 36: four of them after a stem of 1 to 4 letters in catalogues
// of up to 36^4 = 1,679,616 files, five after a stem of 1 to 3 letters in larger ones, so names
// stay 8.3), so neither key needs duplicates and the fixture writer's streaming form, which writes
// no duplicate chains, serves.
// galfill.dat: 6.x, 4096-byte pages, 1018-byte records, key 0 the library name.
//
// The records are the same in every order: a shuffled file holds the sorted file's records,
// permuted with a fixed seed, so a run over any of them writes the same site.
//
// Contents: libraries of 3 to 8 characters with uneven sizes (a few dozen hold several times
// the average); names of 5 to 12 characters; dates over three decades, one file in a hundred
// unlisted (an empty date or 0000000); download counts with leading zeros; sizes from a few
// hundred bytes to several megabytes; descriptions of 1 to 12 lines of up to 45 characters each
// ended by a CR, now and then with characters that need escaping, an empty line or a tail
// after the last CR; library titles, keys and notes lines, some of them empty.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "bench/random_source.h"
#include "btrieve/bytes.h"
#include "btrieve/definition.h"
#include "catalog/records.h"
#include "tests/btrieve/fixture_writer.h"

namespace {

// Catalogues of up to this many files count their files in four base-36 digits, larger ones in
// five; the smaller ones are written exactly as before the five-digit form existed.
constexpr long four_digit_files = 36L * 36 * 36 * 36;
constexpr long most_files = four_digit_files * 36 - 1;
constexpr long most_libraries = 99999;

const char* const topics[] = {
    "GAMES", "UTIL", "GRAPH", "MUSIC", "COMM", "TEXT",  "DEV",  "NET",   "DOS",   "WIN",
    "EDU",   "BIZ",  "ART",   "SCI",   "HAM",  "SYSOP", "DOOR", "ANSI",  "VIRUS", "DISK",
    "PRINT", "FONT", "SOUND", "MATH",  "CAD",  "DBASE", "PASC", "CLANG", "ASM",   "BASIC",
};
const char* const words[] = {
    "the",      "program",   "utility",  "version",   "shareware",  "freeware", "for",
    "and",      "with",      "new",      "fast",      "small",      "editor",   "viewer",
    "player",   "adventure", "game",     "disk",      "file",       "manager",  "menu",
    "support",  "VGA",       "EGA",      "modem",     "terminal",   "BBS",      "door",
    "archive",  "compress",  "update",   "fixes",     "bugs",       "register", "source",
    "included", "requires",  "memory",   "mouse",     "printer",    "driver",   "sound",
    "card",     "music",     "graphics", "picture",   "collection", "library",  "routines",
    "Turbo",    "Pascal",    "C",        "assembler", "tutorial",   "examples", "docs",
    "complete", "system",    "network",  "upload",    "download",   "protocol", "test",
};
const char* const extensions[] = {"ZIP", "ARJ", "LZH", "ZIP", "ZIP", "EXE", "TXT", "GIF"};
const char* const special[] = {"<", ">", "&", "\""};

template <std::size_t n>
const char* pick(random_source& r, const char* const (&list)[n]) {
  return list[r.below(n)];
}

void put_text(std::uint8_t* record, record_field field, const std::string& text) {
  std::memcpy(record + field.offset, text.data(), std::min(field.width - 1, text.size()));
}

// One line of description text, at most limit characters.
std::string sentence(random_source& r, std::size_t limit) {
  std::string line;
  const std::size_t target = 12 + r.below(static_cast<std::uint32_t>(limit - 11));
  while (line.size() < target) {
    std::string word = pick(r, words);
    if (r.below(40) == 0) word += pick(r, special);
    if (!line.empty()) word.insert(word.begin(), ' ');
    if (line.size() + word.size() > limit) break;
    line += word;
  }
  return line;
}

struct library_plan {
  std::string name;
  std::uint32_t files = 0;
};

struct file_key {
  std::uint32_t library;  // index into the sorted libraries
  std::string name;
};

std::vector<library_plan> plan_libraries(std::uint32_t count, std::uint32_t files,
                                         random_source& r) {
  std::vector<library_plan> libraries(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Names of 3 to 8 characters, unique through the number they carry.
    std::string topic = pick(r, topics);
    char number[12];  // room for any std::uint32_t; the libraries number at most five digits
    std::snprintf(number, sizeof number, "%u", i);
    std::size_t room = 8 - std::strlen(number);
    std::size_t keep =
        std::min<std::size_t>(topic.size(), 1 + r.below(static_cast<std::uint32_t>(room)));
    libraries[i].name = topic.substr(0, keep) + number;
  }
  std::sort(libraries.begin(), libraries.end(),
            [](const library_plan& a, const library_plan& b) { return a.name < b.name; });
  // Uneven sizes: most files spread evenly, a fifth of them over a few dozen large libraries.
  for (std::uint32_t f = 0; f < files; ++f) {
    const std::uint32_t which =
        r.below(5) == 0 ? r.below(std::max(1u, count / 20)) * 20 % count : r.below(count);
    ++libraries[which].files;
  }
  return libraries;
}

std::string base36(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[value % 36];
    value /= 36;
  }
  return text;
}

void make_file_record(const library_plan& library, const std::string& name, std::uint32_t seed,
                      std::uint8_t* record) {
  random_source r(seed + 7);
  std::memset(record, 0, file_record::size);
  put_text(record, file_record::library, library.name);
  put_text(record, file_record::name, name);
  char text[32];
  const std::uint32_t roll = r.below(100);
  if (roll == 0) {
    // an unlisted file: empty date
  } else if (roll == 1) {
    put_text(record, file_record::date, "0000000");
  } else {
    const int year = 1980 + static_cast<int>(r.below(30));  // 1980 .. 2009
    // The day is drawn before the month, as the catalogues of the first version drew them.
    const int day = 1 + static_cast<int>(r.below(28));
    const int month = 1 + static_cast<int>(r.below(12));
    put_text(record, file_record::date, encode_file_date(year, month, day));
  }
  std::uint32_t downloads = r.below(10) == 0 ? 0 : r.below(1u << (r.below(16) + 1));
  std::snprintf(text, sizeof text, "%015u", downloads);
  put_text(record, file_record::downloads, text);
  const std::uint32_t size = 200 + r.below(1u << (10 + r.below(13)));
  btrieve::put_u32(record + file_record::size_field.offset, size);
  // Bytes the program does not read: uploader and other host data.
  std::snprintf(text, sizeof text, "UPLOADER%u", r.below(500));
  put_text(record, {file_record::size_field.offset + file_record::size_field.width, 30}, text);

  std::string description;
  const std::uint32_t lines = 1 + r.below(r.below(4) == 0 ? 12 : 5);
  for (std::uint32_t i = 0; i < lines; ++i) {
    if (r.below(30) == 0) description += '\r';  // an empty line, skipped on the page
    description += sentence(r, 45);
    description += '\r';
  }
  if (r.below(10) == 0) description += sentence(r, 45);  // a tail after the last CR
  put_text(record, file_record::description, description);
}

void make_library_record(const library_plan& library, std::uint32_t index, std::uint8_t* record) {
  random_source r(index + 1000003);
  std::memset(record, 0, library_record::size);
  put_text(record, library_record::library, library.name);
  std::string title = std::string(pick(r, words)) + " " + pick(r, words) + " files";
  while (title.size() < 20 + r.below(21)) title += std::string(" ") + pick(r, words);
  put_text(record, library_record::title, title.substr(0, 40));
  const std::uint16_t uncounted = static_cast<std::uint16_t>(r.below(3));
  btrieve::put_u16(record + library_record::uncounted_files.offset, uncounted);
  if (r.below(4) == 0) put_text(record, library_record::view_key, "SYSOP");
  if (r.below(3) == 0) put_text(record, library_record::download_key, "MEMBER");
  btrieve::put_u32(record + library_record::file_total.offset, library.files + uncounted);
  for (int line = 0; line < 5; ++line) {
    if (r.below(3) == 0) continue;  // empty lines are skipped on the page
    put_text(record,
             {library_record::notes.offset +
                  library_record::notes.width * static_cast<std::size_t>(line),
              library_record::notes.width},
             sentence(r, 70));
  }
}

btrieve::segment_definition zstring(std::uint16_t position, std::uint16_t length) {
  // Case-insensitive without an ACS.
  return btrieve::testing::segment(position, length, btrieve::type_zstring,
                                   btrieve::flag_numbered_acs);
}

}  // namespace

// A count in decimal digits only, from 1 to most; 0 for anything else.
long parse_count(const char* text, long most) {
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1 || value > most) return 0;
  return value;
}

int main(int argc, char** argv) {
  // The percent of the records shuffled: 0 sorted, 100 shuffled.
  long percent = -1;
  if (argc == 5) {
    if (std::strcmp(argv[4], "sorted") == 0) percent = 0;
    if (std::strcmp(argv[4], "shuffled") == 0) percent = 100;
    if (std::strncmp(argv[4], "shuffled:", 9) == 0) {
      percent = parse_count(argv[4] + 9, 99);
      if (percent == 0) percent = -1;
    }
  }
  if (percent < 0) {
    std::fprintf(stderr, "usage: %s <folder> <files> <libraries> sorted|shuffled|shuffled:P\n",
                 argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const long files_wanted = parse_count(argv[2], most_files);
  const long libraries_wanted = parse_count(argv[3], most_libraries);
  if (files_wanted == 0 || libraries_wanted == 0) {
    std::fprintf(stderr, "%s: files from 1 to %ld, libraries from 1 to %ld; got %s and %s\n",
                 argv[0], most_files, most_libraries, argv[2], argv[3]);
    return 2;
  }
  const auto file_count = static_cast<std::uint32_t>(files_wanted);
  const auto library_count = static_cast<std::uint32_t>(libraries_wanted);

  random_source r(42);
  const std::vector<library_plan> libraries = plan_libraries(library_count, file_count, r);

  // Every file's key, in key-1 order (libraries sorted by name, names within each sorted).
  std::vector<file_key> keys;
  keys.reserve(file_count);
  std::uint32_t serial = 0;
  const bool five_digits = files_wanted > four_digit_files;
  for (std::uint32_t l = 0; l < library_count; ++l) {
    const std::size_t first = keys.size();
    for (std::uint32_t f = 0; f < libraries[l].files; ++f) {
      std::string stem = pick(r, topics);
      const std::size_t letters = 1 + r.below(4);
      stem = five_digits ? stem.substr(0, std::min<std::size_t>(letters, 3)) + base36(serial++, 5)
                         : stem.substr(0, letters) + base36(serial++, 4);
      keys.push_back({l, stem + "." + pick(r, extensions)});
    }
    std::sort(keys.begin() + static_cast<long>(first), keys.end(),
              [](const file_key& a, const file_key& b) { return a.name < b.name; });
  }

  // Physical slot -> rank in key order.
  std::vector<std::uint32_t> order(file_count);
  std::iota(order.begin(), order.end(), 0u);
  if (percent == 100) {
    random_source s(4242);
    for (std::uint32_t i = file_count - 1; i > 0; --i) std::swap(order[i], order[s.below(i + 1)]);
  } else if (percent > 0) {
    // The places picked, then their ranks shuffled among them.
    random_source s(4243);
    std::vector<std::uint32_t> picked;
    for (std::uint32_t i = 0; i < file_count; ++i) {
      if (s.below(100) < static_cast<std::uint32_t>(percent)) picked.push_back(i);
    }
    for (std::size_t i = picked.size(); i > 1; --i) {
      std::swap(order[picked[i - 1]], order[picked[s.below(static_cast<std::uint32_t>(i))]]);
    }
  }

  btrieve::file_definition files;
  files.version = 6;
  files.page_size = 4096;
  files.record_length = file_record::size;
  files.keys = {btrieve::testing::key({zstring(10, 13)}),
                btrieve::testing::key({zstring(1, 9), zstring(10, 13)})};
  const bool files_ok = btrieve::testing::write_generated(
      folder + "/galfilf.dat", files, file_count, [&](std::size_t slot, std::uint8_t* record) {
        const file_key& k = keys[order[slot]];
        make_file_record(libraries[k.library], k.name, order[slot], record);
      });

  btrieve::file_definition libs;
  libs.version = 6;
  libs.page_size = 4096;
  libs.record_length = library_record::size;
  libs.keys = {btrieve::testing::key({zstring(1, 9)})};
  const bool libraries_ok = btrieve::testing::write_generated(
      folder + "/galfill.dat", libs, library_count, [&](std::size_t i, std::uint8_t* record) {
        make_library_record(libraries[i], static_cast<std::uint32_t>(i), record);
      });
  if (!files_ok || !libraries_ok) {
    std::fprintf(stderr, "cannot write the catalogue in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
