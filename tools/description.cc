/*
 * Turns the text of a description file into a btrieve::file_definition, or into an error that
 * names the line and element at fault. Data passes through two stages: parse_description cuts the
 * text into keyword=value elements, then parser::run walks them once in their fixed order, handing
 * the elements of a key segment to parser::segment. The finished definition is tested by
 * check_definition before it is accepted. read_description wraps this with the file work and loads
 * the collating table last, because its name is known only after parsing. Failures return false at
 * once, so the first problem met is the one reported, and the output may then be partly filled.
 */
#include "tools/description.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "btrieve/key_types.h"
#include "btrieve/writer.h"
#include "tools/output.h"

namespace btrutil {
namespace {

// Serves both as the read limit and as the exact size required: 1 + 8 + 256 = 265.
constexpr std::size_t acs_file_size = 265;  // 0xAC, an 8-byte name, a 256-byte table
// A description file holds a few dozen lines; anything far longer is not one.
constexpr std::size_t longest_description_file = 1024 * 1024;

// One keyword=value unit. The keyword is lowered for comparison, while text keeps the spelling of
// the file for error messages.
struct element {
  std::string keyword;  // lower case
  std::string value;    // as written
  std::string text;     // keyword=value as written
  int line = 0;
};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 0x7F can have.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A plain table, so that nothing is allocated before main.
constexpr std::string_view known_keywords[] = {
    "version",    "record",     "variable",   "truncate",  "compress",
    "key",        "page",       "allocation", "replace",   "dupkey",
    "data",       "fthreshold", "position",   "length",    "duplicates",
    "modifiable", "type",       "descending", "alternate", "caseinsensitive",
    "repeatdup",  "manual",     "null",       "value",     "segment",
    "name"};

// A single forward pass over the elements with one cursor, at_. Methods that return bool record
// the error through fail() before returning false, so callers just pass the false on.
class parser {
 public:
  parser(std::vector<element> elements, const std::string& file, description_error* err)
      : elements_(std::move(elements)), file_(file), err_(err) {}

  bool run(description* out);

 private:
  bool fail(const element* e, const std::string& reason) {
    if (err_) {
      err_->file = file_;
      err_->line = e ? e->line : (elements_.empty() ? 1 : elements_.back().line);
      err_->element = e ? e->text : "";
      err_->reason = reason;
    }
    return false;
  }

  // The pointer stays valid for the parser's life, since elements_ is not changed after
  // construction. It is null at the end, which callers must test before using it.
  const element* current() const { return at_ < elements_.size() ? &elements_[at_] : nullptr; }

  bool is(const char* keyword) const { return current() && current()->keyword == keyword; }

  // The next element, which must be `keyword`.
  bool expect(const char* keyword, const element** out) {
    const element* e = current();
    if (!e) return fail(nullptr, std::string("missing ") + keyword + "= at the end of the file");
    if (e->keyword != keyword) return unexpected(e, keyword);
    ++at_;
    *out = e;
    return true;
  }

  bool unexpected(const element* e, const std::string& wanted) {
    // Tells a misspelling from a misplaced word: where key= is due, "pge=512" is an unknown
    // keyword, but "page=512" is out of order.
    if (std::find(std::begin(known_keywords), std::end(known_keywords), e->keyword) ==
        std::end(known_keywords)) {
      return fail(e, "unknown keyword");
    }
    return fail(e, "element out of order: expected " + wanted + "=");
  }

  bool number(const element* e, long low, long high, long* out) {
    const std::string& v = e->value;
    // Digits alone are accepted, so signs and blanks are refused. At most nine of them means
    // std::stol cannot overflow, even where long has 32 bits (999999999 fits).
    if (v.empty() || v.size() > 9 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fail(e, "expected a number");
    }
    *out = std::stol(v);
    if (*out < low || *out > high) {
      return fail(e, "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    return true;
  }

  bool yes_no(const element* e, bool* out) {
    const std::string v = lower(e->value);
    if (v != "y" && v != "n") return fail(e, "expected y or n");
    *out = v == "y";
    return true;
  }

  // An element that must be present and hold y or n.
  bool flag(const char* keyword, bool* out) {
    const element* e = nullptr;
    return expect(keyword, &e) && yes_no(e, out);
  }

  // An element that may be left out (then n).
  bool optional_flag(const char* keyword, bool* out, const element** where = nullptr) {
    *out = false;
    // When the element is absent, *where is left untouched. A caller that starts it at null can
    // thus tell "left out" from an explicit n.
    if (!is(keyword)) return true;
    const element* e = current();
    ++at_;
    if (where) *where = e;
    return yes_no(e, out);
  }

  bool segment(std::size_t key, std::size_t index, btrieve::segment_definition* seg, bool* more);

  std::vector<element> elements_;
  std::size_t at_ = 0;
  std::string file_;
  description_error* err_;
  // Set at the start of run(), so that segment() can look back at the first segment of the same
  // key.
  description* out_ = nullptr;
  // Taken from record= before any segment is read; it bounds position= and length=.
  long record_length_ = 0;
  int version_ = 6;
};

// Reads one segment in element order and fills *seg; *more receives segment=, which tells run()
// whether the key goes on. The caller appends *seg only after success.
bool parser::segment(std::size_t key, std::size_t index, btrieve::segment_definition* seg,
                     bool* more) {
  using namespace btrieve;
  const element* e = nullptr;
  long position = 0, length = 0;
  if (!expect("position", &e) || !number(e, 1, record_length_, &position)) return false;
  if (!expect("length", &e) || !number(e, 1, 255, &length)) return false;
  // Positions count from 1, hence the -1. With record=100, position=91 length=10 ends at byte 100
  // and passes; length=11 would end at 101 and is refused.
  if (position + length - 1 > record_length_) {
    return fail(e,
                "the segment runs past the record's " + std::to_string(record_length_) + " bytes");
  }
  seg->position = static_cast<std::uint16_t>(position);
  seg->length = static_cast<std::uint16_t>(length);
  seg->flags = flag_extended;
  bool duplicates = false, modifiable = false;
  if (!flag("duplicates", &duplicates) || !flag("modifiable", &modifiable)) return false;
  if (!expect("type", &e)) return false;
  const element* type_element = e;
  const std::string type = lower(e->value);
  const key_type_info* t = find_key_type(std::string_view(type));
  if (t == nullptr) return fail(e, "unknown type name");
  seg->type = t->type;
  if (seg->type == type_unsigned_binary) seg->flags |= flag_binary;
  std::string why;
  // Checked as soon as the type is known, so the error points at type=. The flags for duplicates,
  // order and null handling are not in seg->flags yet at this point.
  if (!segment_type_valid(*seg, &why)) return fail(type_element, why);

  bool descending = false, alternate = false, nocase = false, repeat = false;
  const element* nocase_at = nullptr;
  const element* repeat_at = nullptr;
  if (!optional_flag("descending", &descending) || !flag("alternate", &alternate) ||
      !optional_flag("caseinsensitive", &nocase, &nocase_at) ||
      !optional_flag("repeatdup", &repeat, &repeat_at)) {
    return false;
  }
  // Tests presence rather than value: in a version 5 description even caseinsensitive=n is
  // refused. The same holds for repeatdup= below.
  if (version_ == 5 && nocase_at) return fail(nocase_at, "caseinsensitive= needs version 6");
  if (version_ == 5 && repeat_at) return fail(repeat_at, "repeatdup= needs version 6");
  if (nocase && alternate) {
    return fail(nocase_at, "a segment is either case-insensitive or uses the alternate sequence");
  }
  if (repeat && !duplicates) return fail(repeat_at, "repeatdup=y needs duplicates=y");
  bool manual = false, null = false;
  if (!flag("manual", &manual) || !flag("null", &null)) return false;
  // The element just consumed, null=, is the last of the five attributes compared below, so a
  // disagreement is reported there.
  const element* null_at = &elements_[at_ - 1];
  if (manual || null) {
    if (!expect("value", &e)) return false;
    const std::string& v = e->value;
    if (v.empty() || v.size() > 2 || !std::all_of(v.begin(), v.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        })) {
      return fail(e, "expected the null byte in hexadecimal (00 to FF)");
    }
    // One or two digits are taken: "0" gives 0, "20" gives 32, "FF" gives 255. The digit check
    // above keeps std::stoi from throwing and rules out a 0x prefix.
    seg->null_value = static_cast<std::uint8_t>(std::stoi(v, nullptr, 16));
  } else if (is("value")) {
    return fail(current(), "value= belongs to a segment with manual=y or null=y");
  }
  if (!flag("segment", more)) return false;

  if (duplicates) seg->flags |= flag_duplicates;
  if (repeat) seg->flags |= flag_repeating;
  if (modifiable) seg->flags |= flag_modifiable;
  if (descending) seg->flags |= flag_descending;
  if (alternate) {
    seg->flags |= flag_alternate;
    // Index into definition.acs. A description names at most one collating sequence, so the index
    // is 0.
    seg->acs = 0;
  }
  if (nocase) seg->flags |= flag_numbered_acs;
  if (manual) seg->flags |= flag_null_any;
  if (null) seg->flags |= flag_null_all;
  if (*more) seg->flags |= flag_segmented;

  // The key's attributes are those of its first segment; the others must say the same.
  if (index > 0) {
    // Descending order, collation and the segmented bit are left out of the mask, because they may
    // differ from one segment to the next.
    const std::uint16_t key_bits =
        flag_duplicates | flag_repeating | flag_modifiable | flag_null_any | flag_null_all;
    // For index > 0 the first segment is already stored, since run() appends each one before
    // reading the next.
    const auto& first = out_->definition.keys[key].segments.front();
    if ((first.flags & key_bits) != (seg->flags & key_bits)) {
      return fail(null_at,
                  "duplicates=, modifiable=, repeatdup=, manual= and null= must agree on every "
                  "segment of a key");
    }
  }
  return true;
}

// Consumes the elements in file order and writes straight into *out. The record length and version
// must come first because later range checks depend on them.
bool parser::run(description* out) {
  out_ = out;
  const element* e = nullptr;
  long n = 0;
  if (is("version")) {
    e = current();
    ++at_;
    if (e->value != "5" && e->value != "6") return fail(e, "expected 5 or 6");
    version_ = e->value[0] - '0';
  }
  btrieve::file_definition& def = out->definition;
  // Starts from a fresh definition, so nothing from an earlier use of *out remains in it.
  // out->replace is not reset and keeps its value when replace= is absent.
  def = btrieve::file_definition{};
  def.version = version_;
  if (!expect("record", &e) || !number(e, 4, 4088, &record_length_)) return false;
  def.record_length = static_cast<std::uint16_t>(record_length_);
  if (!flag("variable", &def.variable)) return false;
  bool truncate = false, compress = false;
  const element* truncate_at = nullptr;
  const element* compress_at = nullptr;
  if (!optional_flag("truncate", &truncate, &truncate_at)) return false;
  if (truncate) return fail(truncate_at, "blank truncation is not supported");
  if (!optional_flag("compress", &compress, &compress_at)) return false;
  if (compress) return fail(compress_at, "compressed files are not supported");
  long keys = 0;
  if (!expect("key", &e) || !number(e, 0, version_ == 5 ? 24 : 119, &keys)) return false;
  if (!expect("page", &e) || !number(e, 512, 4096, &n)) return false;
  // 1536 passes as 3 * 512; 1000 is within the range but leaves a remainder of 488 and is refused.
  if (n % 512 != 0) return fail(e, "the page size is a multiple of 512");
  def.page_size = static_cast<std::uint16_t>(n);

  std::set<std::string> seen;
  const std::set<std::string> trailing = {"allocation", "replace", "dupkey", "data", "fthreshold"};
  // Takes these elements in any order, each at most once. A repeated one ends the loop and is left
  // to the code below, which refuses it as out of place.
  while (current() && trailing.count(current()->keyword) && !seen.count(current()->keyword)) {
    e = current();
    ++at_;
    seen.insert(e->keyword);
    if (e->keyword == "allocation") {
      // The number is range-checked and then dropped; of these five elements, replace= is the one
      // whose value is kept.
      if (!number(e, 0, 65535, &n)) return false;
    } else if (e->keyword == "replace") {
      if (!yes_no(e, &out->replace)) return false;
    } else if (e->keyword == "dupkey") {
      if (!number(e, 0, 119, &n)) return false;
      if (n != 0) return fail(e, "reserved duplicate pointers are not supported");
    } else if (e->keyword == "data") {
      bool data = true;
      if (!yes_no(e, &data)) return false;
      if (!data) return fail(e, "key-only files are not supported");
    } else {
      // fthreshold= is the one keyword of the trailing set left for this branch.
      if (!number(e, 5, 30, &n)) return false;
      if (n != 5 && n != 10 && n != 20 && n != 30) return fail(e, "expected 5, 10, 20 or 30");
    }
  }

  bool any_alternate = false;
  for (long k = 0; k < keys; ++k) {
    // The key is added before its segments are read, because segment() reaches it through
    // out_->definition.keys[key].
    def.keys.emplace_back();
    bool more = true;
    // Runs at least once, so a key has at least one segment, and stops after the first with
    // segment=n.
    for (std::size_t s = 0; more; ++s) {
      btrieve::segment_definition seg;
      if (!segment(static_cast<std::size_t>(k), s, &seg, &more)) return false;
      any_alternate = any_alternate || (seg.flags & btrieve::flag_alternate);
      def.keys.back().segments.push_back(seg);
    }
  }
  // A name= is taken whenever it stands here; any_alternate decides only whether its absence is an
  // error. Case-insensitive segments do not set any_alternate and so need no name=.
  if (is("name")) {
    e = current();
    ++at_;
    if (e->value.empty()) return fail(e, "expected the name of a collating sequence file");
    out->acs_file = e->value;
    out->acs_line = e->line;
  } else if (any_alternate) {
    if (current()) return unexpected(current(), "name");
    return fail(nullptr, "missing name= (a segment uses alternate=y)");
  }
  if (current()) {
    // Gives a clearer reason when segments follow key=0, instead of a general complaint about
    // order.
    if (keys == 0 && current()->keyword == "position") {
      return fail(current(), "element out of order: key=0 declares no segments");
    }
    return unexpected(current(), "(end of file)");
  }
  return true;
}

}  // namespace

std::string description_error::message() const {
  std::string m = file + ":" + std::to_string(line) + ": ";
  if (!element.empty()) m += "element '" + element + "': ";
  return m + reason;
}

bool parse_description(std::string_view text, const std::string& file_name, description* out,
                       description_error* err) {
  std::vector<element> elements;
  int line = 1;
  std::size_t i = 0;
  // Captures line by reference, so an error carries the line that the scan has reached.
  auto fail = [&](const std::string& word, const std::string& reason) {
    if (err) {
      err->file = file_name;
      err->line = line;
      err->element = word;
      err->reason = reason;
    }
    return false;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    // Treating '\r' as a blank lets files with CR LF line ends parse like the others, as '\n'
    // alone advances the line count.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::string word(text.substr(start, i - start));
    if (word.rfind("/*", 0) == 0) return fail(word, "comment blocks belong to later versions");
    // Splits at the first '=', so a value may itself contain one: "name=a=b" yields the value
    // "a=b".
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      // A value runs to the next keyword=, blanks included ("unsigned binary").
      if (elements.empty() || elements.back().line != line) {
        return fail(word, "expected keyword=value");
      }
      // A run of blanks shrinks to one: "type=unsigned   binary" becomes "unsigned binary", the
      // form then looked up as a type name.
      elements.back().value += " " + word;
      elements.back().text += " " + word;
      continue;
    }
    if (eq == 0) return fail(word, "expected keyword=value");
    element e;
    e.keyword = lower(word.substr(0, eq));
    e.value = word.substr(eq + 1);
    e.text = word;
    e.line = line;
    if (e.keyword == "nullkey") return fail(word, "nullkey= belongs to later versions");
    elements.push_back(e);
  }
  // Must be taken before the elements are moved into the parser, which leaves the vector unusable
  // for this.
  const int last_line = elements.empty() ? 1 : elements.back().line;
  parser p(std::move(elements), file_name, err);
  if (!p.run(out)) return false;
  // What the writer cannot store (too many segments for the page, a slot larger than a page).
  btrieve::file_definition check = out->definition;
  // The real table is not loaded yet. An empty one in the copy gives segments with acs = 0 an
  // entry to refer to, while out->definition stays without a table.
  if (!out->acs_file.empty()) check.acs.resize(1);
  btrieve::write_error werr;
  if (!btrieve::check_definition(check, &werr)) {
    if (err) {
      err->file = file_name;
      // These limits concern the definition as a whole, so the last line is named and no element
      // is blamed.
      err->line = last_line;
      err->element.clear();
      err->reason = werr.reason;
    }
    return false;
  }
  return true;
}

bool read_acs_file(const std::string& path, btrieve::acs_table* out, std::string* reason) {
  std::string bytes, why;
  bool too_long = false;
  // An overlong file was opened successfully, so it passes on to the format check below and is
  // reported as the wrong kind of file rather than as unreadable.
  if (!read_input(path, acs_file_size, &bytes, &why, &too_long) && !too_long) {
    *reason = "cannot open the collating sequence file " + path + ": " + why;
    return false;
  }
  if (too_long || bytes.size() != acs_file_size || static_cast<unsigned char>(bytes[0]) != 0xAC) {
    *reason = path + " is not a collating sequence file (0xAC, 8-byte name, 256-byte table)";
    return false;
  }
  // Bytes 1 to 8 hold the name; the blanks or NULs that pad it to eight are cut off.
  std::string name(bytes.begin() + 1, bytes.begin() + 9);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  out->name = name;
  // The table follows the marker byte and the name, so weight i is at 9 + i, and the last one, 9 +
  // 255 = 264, is the final byte.
  for (std::size_t i = 0; i < 256; ++i) out->weights[i] = static_cast<std::uint8_t>(bytes[9 + i]);
  return true;
}

bool read_description(const std::string& path, description* out, description_error* err,
                      const std::vector<std::string>& outputs) {
  std::string text, why;
  if (!read_input(path, longest_description_file, &text, &why)) {
    if (err) *err = {path, 0, "", "cannot open the description file: " + why};
    return false;
  }
  if (!parse_description(text, path, out, err)) return false;
  if (out->acs_file.empty()) return true;
  namespace fs = std::filesystem;
  fs::path acs = out->acs_file;
  std::error_code ec;
  // A relative name is tried from the current directory first. Only if nothing exists there is it
  // joined to the description's own folder.
  if (!fs::exists(acs, ec) && acs.is_relative()) acs = fs::path(path).parent_path() / acs;
  // Done on the resolved path and before reading it, so a clash is reported as such even if the
  // file is no valid table.
  for (const std::string& output : outputs) {
    if (output_is_an_input(output, {acs.string()}, &why)) {
      if (err) *err = {path, out->acs_line, "name=" + out->acs_file, why, true};
      return false;
    }
  }
  btrieve::acs_table table;
  if (!read_acs_file(acs.string(), &table, &why)) {
    if (err) *err = {path, out->acs_line, "name=" + out->acs_file, why};
    return false;
  }
  out->definition.acs.push_back(table);
  return true;
}

}  // namespace btrutil
