/*
 * Turns a catalogue text into library and file entries, and those entries into fixed-size records.
 * read_file limits the input and passes it to parse, which hands the lines in order to one parser
 * object and then calls finish. A field line belongs to the block opened last, while a file may
 * stand before its library, because finish matches the two at the end. The first error stops the
 * work and is reported with its line. The two record functions rely on the lengths checked during
 * parsing.
 */
#include "tools/catalogue/catalogue_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "btrieve/bytes.h"
#include "catalog/records.h"
#include "tools/output.h"

namespace catalogue_text {
namespace {

// A catalogue text of a million files takes a few hundred megabytes; a longer input is refused
// before it is read whole.
constexpr std::size_t longest_catalogue_text = std::size_t{1} << 30;

// Room for text in a field: its width less the NUL that must end it inside the field.
constexpr std::size_t room(record_field f) { return f.width - 1; }

constexpr std::size_t max_library = 8;
constexpr std::size_t max_notes = library_record::note_lines;
// The parser's limit on typed digits and the width to which the record's number is padded, so an
// accepted count fits the field exactly.
constexpr std::size_t max_download_digits = 15;  // 16 bytes with the NUL

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters a DOS file name may hold; names become page and link paths, so the separators
// and wildcards are kept out.
bool is_name_char(char c) {
  // The conversion keeps bytes from 0x80 up from turning negative, so they pass as name
  // characters. It also sorts out NUL before strchr, which would find it as the end of the list.
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7F && std::strchr(".\"/\\[]:|<>+=;,*?", c) == nullptr;
}

bool valid_library_name(std::string_view s) {
  return !s.empty() && s.size() <= max_library && std::all_of(s.begin(), s.end(), is_name_char);
}

// 8.3: one to eight name characters, then optionally a dot and one to three more.
bool valid_file_name(std::string_view s) {
  // The split is at the first dot. A second one falls into the extension and is refused there, so
  // A.B.C fails; README passes, but README. with nothing after the dot does not.
  const std::size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || !std::all_of(base.begin(), base.end(), is_name_char))
    return false;
  if (dot == std::string_view::npos) return true;
  return !ext.empty() && ext.size() <= 3 && std::all_of(ext.begin(), ext.end(), is_name_char);
}

// Changes the letters a to z alone, whatever the locale, so bytes from 0x80 up compare as they
// are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A whole decimal number within [low, high]; no sign unless low is negative, no blanks.
template <typename T>
bool parse_number(std::string_view s, T low, T high, T* out) {
  if (s.empty()) return false;
  if (s[0] == '+') return false;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole text, so 12x fails, as does a value too large for T. The
  // output is written only after these checks and keeps its old value on failure.
  if (ec != std::errc() || end != s.data() + s.size() || value < low || value > high) return false;
  *out = value;
  return true;
}

// Decimal digits with leading zeros to the width (more digits when the value needs them).
std::string zero_padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  // With width 15, 42 becomes 000000000000042.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The record must start out filled with zeros: no NUL is written here, and the bytes after the
// text serve as its end.
void put_text(std::vector<std::uint8_t>& record, record_field f, std::string_view text) {
  // The parser has checked every length against the field's room, so the NUL fits.
  std::memcpy(record.data() + f.offset, text.data(), std::min(text.size(), room(f)));
}

// The parser's working state: the block being filled and which fields it has had.
class parser {
 public:
  // Entries go straight into the caller's catalogue, which must outlive the parser.
  explicit parser(catalogue* out) : out_(out) {}

  bool line(std::size_t number, std::string_view text, parse_error* err) {
    // Kept in members so that fail() can report the line from whichever helper finds the error.
    number_ = number;
    err_ = err;
    // Drops the carriage return of a CR LF line end. One left anywhere else is refused below,
    // because the stored description uses that character to end its lines.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A comment needs its # in the first column. A field line must also start there: with a blank
    // in front, the word comes out empty and is refused.
    if (text.empty() || text[0] == '#' ||
        std::all_of(text.begin(), text.end(), [](char c) { return is_blank(c); }))
      return true;
    if (text.find('\0') != std::string_view::npos) return fail("a NUL byte in the line");
    if (text.find('\r') != std::string_view::npos) return fail("a carriage return inside the line");
    std::size_t word_end = 0;
    while (word_end < text.size() && !is_blank(text[word_end])) ++word_end;
    const std::string_view word = text.substr(0, word_end);
    // One blank is taken as the separator and further ones stay in the value, so two blanks after
    // title give a title that begins with a blank.
    const std::string_view value = word_end < text.size() ? text.substr(word_end + 1) : "";

    if (word == "library") return begin_library(value);
    if (word == "file") return begin_file(value);
    if (kind_ == block::none)
      return fail("'" + std::string(word) + "' before the first library or file line");
    if (kind_ == block::library) return library_field(word, value);
    return file_field(word, value);
  }

  bool finish(parse_error* err) {
    err_ = err;
    // The last block has no following library or file line to close it, so its missing date would
    // go unnoticed without this call.
    if (!end_block()) return false;
    // Library names are unique (key 0 of the library file), letter case disregarded.
    for (std::size_t i = 0; i < out_->libraries.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (upper(out_->libraries[i].library) == upper(out_->libraries[j].library)) {
          // The error is put on the later of the two definitions, and the message gives the line
          // of the first.
          number_ = out_->libraries[i].line;
          return fail("library " + out_->libraries[i].library +
                      " is defined again (first on line " +
                      std::to_string(out_->libraries[j].line) + ")");
        }
      }
    }
    for (const auto& f : out_->files) {
      auto it = std::find_if(
          out_->libraries.begin(), out_->libraries.end(),
          [&](const library_entry& l) { return upper(l.library) == upper(f.library); });
      if (it == out_->libraries.end()) {
        number_ = f.line;
        return fail("file " + f.name + " names library " + f.library +
                    ", which no library block defines");
      }
      // A total given in the text stands as written. Otherwise one is added for each file of the
      // library, unlisted ones included.
      if (!it->file_total_given) {
        // Tested before the increment, because signed overflow is undefined.
        if (it->file_total == std::numeric_limits<std::int32_t>::max())
          return fail("too many files in library " + it->library);
        ++it->file_total;
      }
    }
    return true;
  }

 private:
  enum class block { none, library, file };

  // Returns false so that a caller can report and leave in one statement.
  bool fail(std::string reason) {
    err_->line = number_;
    err_->reason = std::move(reason);
    return false;
  }

  bool end_block() {
    if (kind_ == block::file && !has_date_) {
      // Points the error at the line that opened the file block, since the current line may
      // already belong to the next block.
      number_ = out_->files.back().line;
      return fail("file " + out_->files.back().name +
                  " has no date line (write \"date unlisted\" for a file kept off the pages)");
    }
    kind_ = block::none;
    // The once-per-block rule starts anew here; otherwise a second library could not have a title.
    seen_.clear();
    has_date_ = false;
    return true;
  }

  // A field that may be given once per block.
  bool once(std::string_view word) {
    // note and description lines do not pass through here, as they may be repeated.
    if (std::find(seen_.begin(), seen_.end(), word) != seen_.end()) {
      fail("'" + std::string(word) + "' given twice in one block");
      return false;
    }
    seen_.emplace_back(word);
    return true;
  }

  bool fits(std::string_view what, std::string_view value, std::size_t limit) {
    if (value.size() <= limit) return true;
    fail(std::string(what) + " is " + std::to_string(value.size()) + " characters long; at most " +
         std::to_string(limit) + " fit");
    return false;
  }

  bool begin_library(std::string_view value) {
    // The previous block is closed first, so its missing date is reported before a fault in this
    // line.
    if (!end_block()) return false;
    if (!valid_library_name(value))
      return fail("library name '" + std::string(value) +
                  "' is not 1 to 8 characters of a DOS file name");
    library_entry l;
    l.line = number_;
    l.library = std::string(value);
    out_->libraries.push_back(std::move(l));
    kind_ = block::library;
    return true;
  }

  bool begin_file(std::string_view value) {
    if (!end_block()) return false;
    // Everything after the first blank is the file name. A second blank ends up in the name or
    // leaves the library empty, and either is refused.
    const std::size_t blank = value.find_first_of(" \t");
    if (blank == std::string_view::npos)
      return fail("a file line needs the library and the file name: file LIBRARY NAME");
    const std::string_view library = value.substr(0, blank);
    const std::string_view name = value.substr(blank + 1);
    if (!valid_library_name(library))
      return fail("library name '" + std::string(library) +
                  "' is not 1 to 8 characters of a DOS file name");
    if (!valid_file_name(name))
      return fail("file name '" + std::string(name) + "' is not a DOS 8.3 name");
    file_entry f;
    f.line = number_;
    f.library = std::string(library);
    f.name = std::string(name);
    out_->files.push_back(std::move(f));
    kind_ = block::file;
    return true;
  }

  bool library_field(std::string_view word, std::string_view value) {
    // The open block is the last entry: its header line added it, and nothing else adds one before
    // the next header.
    library_entry& l = out_->libraries.back();
    if (word == "note") {
      if (l.notes.size() == max_notes) return fail("more than five note lines");
      if (!fits("the note", value, room(library_record::notes))) return false;
      l.notes.emplace_back(value);
      return true;
    }
    if (word == "title") {
      if (!once(word) || !fits("the title", value, room(library_record::title))) return false;
      l.title = std::string(value);
      return true;
    }
    if (word == "view_key") {
      if (!once(word) || !fits("the view key", value, room(library_record::view_key))) return false;
      l.view_key = std::string(value);
      return true;
    }
    if (word == "download_key") {
      if (!once(word) || !fits("the download key", value, room(library_record::download_key)))
        return false;
      l.download_key = std::string(value);
      return true;
    }
    if (word == "file_total") {
      if (!once(word)) return false;
      if (!parse_number<std::int32_t>(value, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), &l.file_total))
        return fail("file_total '" + std::string(value) + "' is not a signed 32-bit number");
      // Needed beside the number itself, because a given 0 must also keep finish() from counting.
      l.file_total_given = true;
      return true;
    }
    if (word == "uncounted") {
      if (!once(word)) return false;
      if (!parse_number<std::int16_t>(value, std::numeric_limits<std::int16_t>::min(),
                                      std::numeric_limits<std::int16_t>::max(), &l.uncounted))
        return fail("uncounted '" + std::string(value) + "' is not a signed 16-bit number");
      return true;
    }
    return fail("'" + std::string(word) + "' is not a field of a library block");
  }

  bool file_field(std::string_view word, std::string_view value) {
    file_entry& f = out_->files.back();
    if (word == "description") {
      std::size_t used = 0;
      // A stored line costs its length plus one for its carriage return: lines of 10 and 20
      // characters use 11 + 21 = 32 bytes. file_record_bytes joins them in the same way, so the
      // sum matches what is stored.
      for (const auto& d : f.description) used += d.size() + 1;
      if (used + value.size() + 1 > room(file_record::description))
        return fail("the description of " + f.name + " takes more than " +
                    std::to_string(room(file_record::description)) + " bytes with its line ends");
      f.description.emplace_back(value);
      return true;
    }
    if (word == "date") {
      if (!once(word)) return false;
      // An unlisted file counts as dated. The author of the text must say so, and a forgotten date
      // line remains an error.
      has_date_ = true;
      if (value == "unlisted") {
        f.date.clear();
        return true;
      }
      if (!complemented_date(value, &f.date))
        return fail("date '" + std::string(value) +
                    "' is not a day from 1901-01-01 to 2099-12-31 written YYYY-MM-DD, nor "
                    "\"unlisted\"");
      return true;
    }
    if (word == "size") {
      if (!once(word)) return false;
      if (!parse_number<std::int32_t>(value, 0, std::numeric_limits<std::int32_t>::max(), &f.size))
        return fail("size '" + std::string(value) + "' is not a number from 0 to 2147483647");
      return true;
    }
    if (word == "downloads") {
      if (!once(word)) return false;
      // Leading zeros count as digits here. Fifteen digits are far below the 64-bit limit, so the
      // length is the limit that matters.
      if (value.size() > max_download_digits ||
          !parse_number<std::uint64_t>(value, 0, std::numeric_limits<std::uint64_t>::max(),
                                       &f.downloads))
        return fail("downloads '" + std::string(value) + "' is not a number of at most 15 digits");
      return true;
    }
    return fail("'" + std::string(word) + "' is not a field of a file block");
  }

  catalogue* out_;
  // Set anew by line() and finish(), and used during that call.
  parse_error* err_ = nullptr;
  std::size_t number_ = 0;
  block kind_ = block::none;
  std::vector<std::string> seen_;
  bool has_date_ = false;
};

}  // namespace

bool complemented_date(std::string_view iso, std::string* stored) {
  // The length test comes first, so the fixed positions read here and below exist.
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return false;
  int year = 0, month = 0, day = 0;
  if (!parse_number<int>(iso.substr(0, 4), 1901, 2099, &year) ||
      !parse_number<int>(iso.substr(5, 2), 1, 12, &month) ||
      !parse_number<int>(iso.substr(8, 2), 1, 31, &day))
    return false;
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Within 1901-2099 every fourth year is a leap year (2000 is one).
  const int last = days[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
  // For 2023-02-29 the last day is 28 and the date is refused; 2024 divides by 4, so the 29th
  // passes. The output is not touched on failure.
  if (day > last) return false;
  *stored = encode_file_date(year, month, day);
  return true;
}

bool parse(std::string_view text, catalogue* out, parse_error* err) {
  *out = catalogue{};
  parser p(out);
  std::size_t number = 0;
  std::size_t start = 0;
  // Empty lines are counted, so the numbers match an editor's. A newline at the very end does not
  // start another line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // On an error the catalogue keeps the entries read so far, so a caller must not use it after
    // false.
    if (!p.line(++number, text.substr(start, end - start), err)) return false;
    start = end + 1;
  }
  return p.finish(err);
}

bool read_file(const std::string& path, catalogue* out, std::string* message) {
  std::string text, why;
  if (!btrutil::read_input(path, longest_catalogue_text, &text, &why)) {
    *message = path + ": " + why;
    return false;
  }
  parse_error err;
  // The message has the form path:12: reason; the number is left out when it is 0.
  if (!parse(text, out, &err)) {
    *message =
        path + (err.line ? ":" + std::to_string(err.line) : std::string()) + ": " + err.reason;
    return false;
  }
  return true;
}

std::vector<std::uint8_t> library_record_bytes(const library_entry& l) {
  std::vector<std::uint8_t> r(library_record::size, 0);
  put_text(r, library_record::library, l.library);
  put_text(r, library_record::title, l.title);
  // The cast keeps the bits of a negative number: -1 is stored as 0xFFFF.
  btrieve::put_u16(r.data() + library_record::uncounted_files.offset,
                   static_cast<std::uint16_t>(l.uncounted));
  put_text(r, library_record::view_key, l.view_key);
  put_text(r, library_record::download_key, l.download_key);
  btrieve::put_u32(r.data() + library_record::file_total.offset,
                   static_cast<std::uint32_t>(l.file_total));
  for (std::size_t i = 0; i < l.notes.size() && i < max_notes; ++i) {
    record_field line = library_record::notes;
    // Note lines lie side by side at the same width, so the third starts two widths after the
    // first.
    line.offset += i * line.width;
    put_text(r, line, l.notes[i]);
  }
  return r;
}

std::vector<std::uint8_t> file_record_bytes(const file_entry& f) {
  std::vector<std::uint8_t> r(file_record::size, 0);
  put_text(r, file_record::library, f.library);
  put_text(r, file_record::name, f.name);
  put_text(r, file_record::date, f.date);
  put_text(r, file_record::downloads, zero_padded(f.downloads, max_download_digits));
  btrieve::put_u32(r.data() + file_record::size_field.offset, static_cast<std::uint32_t>(f.size));
  std::string description;
  // The carriage return ends each line, the last one too, as the length check in file_field
  // assumes.
  for (const auto& d : f.description) description += d + '\r';
  put_text(r, file_record::description, description);
  return r;
}

}  // namespace catalogue_text
