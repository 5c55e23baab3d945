// btrutil stat: the file's definition and counts, as the classic report or as JSON. A file of the
// SQLite form gets the lines it has a source for: its tables hold no figures of the control record
// (preallocation, compression, linked duplicates held in reserve, unique values).
#include <cstdio>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "btrieve/file.h"
#include "btrieve/key_types.h"
#include "btrieve/sqlite_source.h"
#include "tools/commands.h"
#include "tools/json.h"

namespace btrutil {

const char* const stat_usage = "btrutil stat [--json] FILE   (classic: -STAT FILE)";

namespace {

// A type code that find_key_type does not know still gets a name, so one odd segment does not stop
// the report.
std::string type_name(const btrieve::segment_definition& s) {
  const btrieve::key_type_info* type = btrieve::find_key_type(s.type);
  return type != nullptr ? std::string(type->name) : "unknown";
}

// Flag letters of the report: D duplicates, M modifiable, R repeating duplicates, A alternate
// collating sequence, I case-insensitive, < descending, L null key (all segments), N null key
// (any segment).
std::string flag_letters(std::uint16_t f) {
  std::string out;
  if (f & btrieve::flag_duplicates) out += 'D';
  if (f & btrieve::flag_modifiable) out += 'M';
  if (f & btrieve::flag_repeating) out += 'R';
  if (f & btrieve::flag_alternate) out += 'A';
  // The numbered_acs bit means case-insensitive only without the alternate bit; with both set, the
  // A above stands alone. Duplicates with numbered_acs gives "DI", while alternate with
  // numbered_acs gives "A".
  if ((f & btrieve::flag_numbered_acs) && !(f & btrieve::flag_alternate)) out += 'I';
  if (f & btrieve::flag_descending) out += '<';
  if (f & btrieve::flag_null_all) out += 'L';
  if (f & btrieve::flag_null_any) out += 'N';
  // The binary, segmented and extended bits have no letter, so a segment with only those also
  // shows "--".
  return out.empty() ? "--" : out;
}

std::vector<std::string> flag_names(std::uint16_t f) {
  // The order here is the order of the names in the JSON array. The numbered_acs bit is left out
  // because its name depends on a second bit.
  static const std::pair<std::uint16_t, const char*> names[] = {
      {btrieve::flag_duplicates, "duplicates"},  {btrieve::flag_modifiable, "modifiable"},
      {btrieve::flag_binary, "binary"},          {btrieve::flag_null_all, "null_all"},
      {btrieve::flag_segmented, "segmented"},    {btrieve::flag_alternate, "alternate"},
      {btrieve::flag_descending, "descending"},  {btrieve::flag_repeating, "repeating_duplicates"},
      {btrieve::flag_extended, "extended_type"}, {btrieve::flag_null_any, "null_any"}};
  std::vector<std::string> out;
  for (const auto& [bit, name] : names) {
    if (f & bit) out.push_back(name);
  }
  // With the alternate bit the list holds both "alternate" and "numbered_acs"; without it, this
  // bit adds "case_insensitive" instead.
  if (f & btrieve::flag_numbered_acs) {
    out.push_back((f & btrieve::flag_alternate) ? "numbered_acs" : "case_insensitive");
  }
  return out;
}

std::string acs_name(const btrieve::file_definition& d, const btrieve::segment_definition& s) {
  // s.acs is an index into the file's list of sequences. A negative or too large one gives an
  // empty name, which the callers show as "--" in the table and null in JSON. The sign is tested
  // first because the cast would turn a negative index into a huge one.
  if (s.acs < 0 || static_cast<std::size_t>(s.acs) >= d.acs.size()) return "";
  return d.acs[s.acs].name;
}

// Counts segments over all keys, so two keys of 2 and 1 segments give 3, and a file without keys
// gives 0.
std::size_t segment_count(const btrieve::file_definition& d) {
  std::size_t segments = 0;
  for (const auto& k : d.keys) segments += k.segments.size();
  return segments;
}

// The table of keys and segments and its legend; unique values only where the file counts them.
void print_key_table(const btrieve::file_definition& d, bool unique_values) {
  // The heading's column widths match those in the row format below (6, 7, 8, 6, 15, 5, 11, 13),
  // with two blanks between columns; a change to one needs the same change in the other.
  std::printf(
      "   Key  Segment  Position  Length  Type             Flags  Null Values  Unique Values  "
      "ACS\n");
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    const auto& key = d.keys[k];
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const auto& seg = key.segments[s];
      char null_text[8] = "--";
      // The null value is shown only where one of the two null flags gives it a meaning. It is
      // printed in hexadecimal, so 32 appears as 20.
      if (seg.flags & (btrieve::flag_null_all | btrieve::flag_null_any)) {
        std::snprintf(null_text, sizeof null_text, "%02X", seg.null_value);
      }
      const std::string acs = acs_name(d, seg);
      // The unique-values figure belongs to the key; it is shown on its first segment.
      const std::string unique =
          s != 0 ? "" : (unique_values ? std::to_string(key.distinct_values) : "--");
      // Keys are numbered from 0 but segments from 1: the second segment of the first key is shown
      // as key 0, segment 2. A flag text longer than five letters is not cut; it pushes the rest
      // of its row to the right.
      std::printf("%6zu  %7zu  %8u  %6u  %-15s  %5s  %11s  %13s  %s\n", k, s + 1, seg.position,
                  seg.length, type_name(seg).c_str(), flag_letters(seg.flags).c_str(), null_text,
                  unique.c_str(), acs.empty() ? "--" : acs.c_str());
    }
  }
  std::printf(
      "\nFlags: D duplicates, M modifiable, R repeating duplicates, A alternate collating\n"
      "sequence, I case-insensitive, < descending, L null (all segments), N null (any).\n");
}

// Takes the file type itself rather than a record_source, because the linked duplicates figure
// comes from reserved_duplicate_pointers. Unique values are passed on as known, so the key table
// prints each key's distinct_values.
void print_classic(const std::string& name, const btrieve::file& f) {
  const auto& d = f.definition();
  std::printf("**************************************************\n");
  std::printf("File Statistics for %s\n\n", name.c_str());
  std::printf("File Version = %d.x\n", d.version);
  std::printf("Page Size = %u\n", d.page_size);
  std::printf("Page Preallocation = No\n");
  std::printf("Key Only = No\n");
  std::printf("Extended = No\n\n");
  std::printf("Total Number of Records = %u\n", d.record_count);
  std::printf("Record Length = %u\n", d.record_length);
  std::printf("Record Compression = No\n");
  std::printf("Variable Records = %s\n\n", d.variable ? "Yes" : "No");
  std::printf("Available Linked Duplicate Keys = %d\n", f.reserved_duplicate_pointers());
  std::printf("Total Number of Keys = %zu\n", d.keys.size());
  std::printf("Total Number of Segments = %zu\n\n", segment_count(d));
  print_key_table(d, true);
}

// The page size is the Btrieve file's, as metadata_t keeps it.
void print_classic(const std::string& name, const btrieve::sqlite_source& f) {
  // The schema version stands where the other report has the file version. The false passed to the
  // key table puts "--" under unique values, so a missing figure is not mistaken for a count of
  // zero.
  const auto& d = f.definition();
  std::printf("**************************************************\n");
  std::printf("File Statistics for %s\n\n", name.c_str());
  std::printf("File Version = SQLite form, schema %d\n", f.schema_version());
  std::printf("Page Size = %u\n\n", d.page_size);
  std::printf("Total Number of Records = %u\n", d.record_count);
  std::printf("Record Length = %u\n", d.record_length);
  std::printf("Variable Records = %s\n\n", d.variable ? "Yes" : "No");
  std::printf("Total Number of Keys = %zu\n", d.keys.size());
  std::printf("Total Number of Segments = %zu\n\n", segment_count(d));
  print_key_table(d, false);
}

// The form's own fields: a Btrieve file's version, pages and flags, or the SQLite form's schema.
std::string form_fields(const btrieve::record_source& source) {
  const auto& d = source.definition();
  // A non-null btrieve_file is what tells the two forms apart, here and in the rest of the
  // command. Both branches end with a comma and a newline, since print_json goes straight on with
  // the "acs" field.
  if (const btrieve::file* f = source.btrieve_file()) {
    return "  \"version\": " + std::to_string(d.version) + ",\n" +
           "  \"page_size\": " + std::to_string(d.page_size) + ",\n" +
           "  \"pages\": " + std::to_string(f->page_count()) + ",\n" +
           "  \"record_length\": " + std::to_string(d.record_length) + ",\n" +
           "  \"physical_record_length\": " + std::to_string(f->physical_record_length()) + ",\n" +
           "  \"records\": " + std::to_string(d.record_count) + ",\n" +
           "  \"variable\": " + (d.variable ? "true" : "false") + ",\n" +
           "  \"file_flags\": " + std::to_string(f->file_flags()) + ",\n";
  }
  // The cast is not checked at run time: it relies on a source without a btrieve_file being an
  // sqlite_source. Another kind of source would need its own branch before this line.
  const auto& s = static_cast<const btrieve::sqlite_source&>(source);
  return std::string("  \"form\": \"sqlite\",\n") +
         "  \"schema\": " + std::to_string(s.schema_version()) + ",\n" +
         "  \"page_size\": " + std::to_string(d.page_size) + ",\n" +
         "  \"record_length\": " + std::to_string(d.record_length) + ",\n" +
         "  \"physical_record_length\": " + std::to_string(s.physical_record_length()) + ",\n" +
         "  \"records\": " + std::to_string(d.record_count) + ",\n" +
         "  \"variable\": " + (d.variable ? "true" : "false") + ",\n";
}

void print_json(const std::string& name, const btrieve::record_source& f) {
  const auto& d = f.definition();
  // Where unique values are not counted, the field stays in the output as null, so both forms have
  // the same keys layout.
  const bool unique_values = f.btrieve_file() != nullptr;
  std::string out = "{\n";
  out += "  \"file\": " + json_string(name) + ",\n";
  out += form_fields(f);
  out += "  \"acs\": [";
  for (std::size_t a = 0; a < d.acs.size(); ++a)
    out += (a ? ", " : "") + json_string(d.acs[a].name);
  out += "],\n  \"keys\": [";
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    const auto& key = d.keys[k];
    // Separators go before an element, not after it, so the last one leaves no trailing comma,
    // which JSON does not allow.
    out += k ? ",\n" : "\n";
    out += "    {\"number\": " + std::to_string(k) +
           ", \"length\": " + std::to_string(key.length()) + ", \"unique_values\": " +
           (unique_values ? std::to_string(key.distinct_values) : std::string("null")) +
           ", \"segments\": [";
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const auto& seg = key.segments[s];
      out += s ? ",\n" : "\n";
      // The flags are given twice: as the raw number, which keeps bits that flag_names has no name
      // for, and as the names.
      out += "      {\"position\": " + std::to_string(seg.position) +
             ", \"length\": " + std::to_string(seg.length) +
             ", \"type\": " + json_string(type_name(seg)) +
             ", \"flags\": " + std::to_string(seg.flags) + ", \"flag_names\": [";
      const auto names = flag_names(seg.flags);
      for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + json_string(names[i]);
      const std::string acs = acs_name(d, seg);
      out += "], \"null_value\": " + std::to_string(seg.null_value) +
             ", \"acs\": " + (acs.empty() ? std::string("null") : json_string(acs)) + "}";
    }
    out += "\n    ]}";
  }
  // Without keys the array closes on the same line, giving "keys": []; otherwise the bracket goes
  // on a line of its own.
  out += d.keys.empty() ? "]\n}\n" : "\n  ]\n}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int stat_command(const std::vector<std::string>& args, const btrieve::source_options& sources) {
  static const option options[] = {{"--json"}};
  command_line line;
  int code = exit_usage;
  // takes(1) is what the use of names[0] below relies on.
  if (!parse_command_line({stat_usage, options, takes(1), "stat takes one file"}, args, &line,
                          &code)) {
    return code;
  }
  const bool json = line.has("--json");
  const std::vector<std::string>& names = line.names;
  btrieve::error err;
  auto f = btrieve::open_record_source(names[0], &err, btrieve::page_access::streamed, sources);
  // The report states the control record's count; a walk over the records first makes sure
  // the file holds that many (and, in the SQLite form, that each has the record length).
  if (f && f->for_each_record([](const std::uint8_t*, std::size_t) { return true; }, &err) != 0) {
    f.reset();
  }
  if (!f) return report_status(names[0], err);
  if (json) {
    print_json(names[0], *f);
  } else if (const btrieve::file* paged = f->btrieve_file()) {
    print_classic(names[0], *paged);
  } else {
    print_classic(names[0], static_cast<const btrieve::sqlite_source&>(*f));
  }
  // Output may still sit in the stdio buffer, so a full disk or closed pipe can show up only at
  // this flush; its failure changes the exit code.
  return std::fflush(stdout) == 0 ? exit_done : exit_unreadable;
}

}  // namespace btrutil
