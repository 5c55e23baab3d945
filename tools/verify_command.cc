// btrutil verify: everything stat checks, then each key's B-tree index pages, as the engine that
// wrote the file left them, against this engine's order of that key. A file of the SQLite form has
// no index pages: its records and definition are checked, and the order of each key's column in
// the database (ORDER BY key_N, id) is set beside the engine's, as information only, since that
// column's collation is not Btrieve's for case-blind, collating and segmented keys.
#include <cstdio>
#include <string>
#include <vector>

#include "btrieve/file.h"
#include "btrieve/index_tree.h"
#include "btrieve/key_index.h"
#include "btrieve/sqlite_source.h"
#include "tools/commands.h"
#include "tools/json.h"

namespace btrutil {

const char* const verify_usage = "btrutil verify [--json] FILE";

namespace {

// Two upper-case digits per byte with nothing between, so 0x0A 0xFF becomes "0AFF" and an empty
// key an empty string.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// none_address marks the absence of a record and must not be shown as if it were a position.
std::string address_text(std::uint32_t address) {
  return address == btrieve::none_address ? "none" : btrieve::hex_text(address);
}

// One key's verdict as a line of the report (after "key N: ").
std::string verdict_text(const btrieve::key_check& c) {
  using outcome = btrieve::key_check::outcome;
  // The first three outcomes return a complete text. A difference leaves the switch, as its text
  // is put together from two sides, either of which may lack a record.
  switch (c.result) {
    case outcome::agrees:
      return "agrees (" + std::to_string(c.records) + " records)";
    case outcome::no_index:
      return "no index pages (" + std::to_string(c.records) + " records in the engine's order)";
    case outcome::damaged:
      return "index damaged at page " + std::to_string(c.damage.page) + ": " + c.damage.reason;
    case outcome::differs:
      break;
  }
  std::string text = "differs at rank " + std::to_string(c.rank) + ": the index gives ";
  // One order can run out before the other. If the index ends at rank 5 while the engine's order
  // goes on, this side says so and the other names its record; page, entry and key exist only with
  // a record.
  if (c.index_address == btrieve::none_address) {
    text += "no record (it ends)";
  } else {
    text += "record " + address_text(c.index_address) + " (page " + std::to_string(c.page) +
            " entry " + std::to_string(c.slot) + ", key " + hex(c.index_key) + ")";
  }
  text += ", the engine's order ";
  if (c.engine_address == btrieve::none_address) {
    text += "no record (it ends)";
  } else {
    text += "record " + address_text(c.engine_address) + " (key " + hex(c.engine_key) + ")";
  }
  return text;
}

// Gives one element of the "keys" array, without the separator, which verify_command() adds. The
// fields depend on the outcome, so a reader has to look at "result" before the rest.
std::string verdict_json(int key, const btrieve::key_check& c) {
  using outcome = btrieve::key_check::outcome;
  std::string out = "    {\"number\": " + std::to_string(key) + ", \"result\": ";
  switch (c.result) {
    case outcome::agrees:
      return out + "\"agrees\", \"records\": " + std::to_string(c.records) + "}";
    case outcome::no_index:
      return out + "\"no_index\", \"records\": " + std::to_string(c.records) + "}";
    case outcome::damaged:
      return out + "\"damaged\", \"page\": " + std::to_string(c.damage.page) +
             ", \"reason\": " + json_string(c.damage.reason) + "}";
    case outcome::differs:
      break;
  }
  // Addresses are plain decimal numbers here, unlike the text report, and a missing record is
  // null.
  auto address = [](std::uint32_t a) {
    return a == btrieve::none_address ? std::string("null") : std::to_string(a);
  };
  out += "\"differs\", \"rank\": " + std::to_string(c.rank) +
         ", \"index_record\": " + address(c.index_address);
  // Leaves out page, entry and key when the index gave no record; "index_record": null already
  // tells that.
  if (c.index_address != btrieve::none_address) {
    out += ", \"page\": " + std::to_string(c.page) + ", \"entry\": " + std::to_string(c.slot) +
           ", \"index_key\": " + json_string(hex(c.index_key));
  }
  out += ", \"engine_record\": " + address(c.engine_address);
  if (c.engine_address != btrieve::none_address) {
    out += ", \"engine_key\": " + json_string(hex(c.engine_key));
  }
  return out + "}";
}

// How one key's column order compares with the engine's order of the key.
struct column_check {
  bool agrees = true;
  std::size_t records = 0;  // ranks compared
  std::size_t rank = 0;     // where they differ
  std::uint32_t column_record = btrieve::none_address;
  std::uint32_t engine_record = btrieve::none_address;
};

// The column's order over the records on the engine's path (a record whose key is null is on the
// column, not on the path), rank by rank against the engine's.
int check_column(btrieve::sqlite_source& source, int key, column_check* c, btrieve::error* err) {
  std::unique_ptr<btrieve::key_index> index;
  if (int s = btrieve::key_index::build(source, key, &index, err)) return s;
  std::size_t rank = 0;
  int s = source.for_each_in_column_order(
      key,
      [&](std::uint32_t id) {
        if (index->rank_of(id) == btrieve::key_index::npos) return true;
        if (index->address(rank) != id) {
          c->agrees = false;
          c->rank = rank;
          c->column_record = id;
          c->engine_record = index->address(rank);
          return false;
        }
        ++rank;
        return true;
      },
      err);
  if (s != 0) return s;
  c->records = c->agrees ? rank : c->rank;
  return 0;
}

std::string column_text(int key, const column_check& c) {
  const std::string column = "key_" + std::to_string(key);
  if (c.agrees) {
    return "the column " + column + " gives the engine's order (" + std::to_string(c.records) +
           " records)";
  }
  return "the column " + column + " differs from the engine's order at rank " +
         std::to_string(c.rank) + ": record " + std::to_string(c.column_record) +
         " there, the engine's record " + std::to_string(c.engine_record) + " (information only)";
}

std::string column_json(int key, const column_check& c) {
  std::string out = "    {\"number\": " + std::to_string(key) +
                    ", \"column\": " + json_string("key_" + std::to_string(key)) +
                    ", \"column_order\": ";
  if (c.agrees) return out + "\"agrees\", \"records\": " + std::to_string(c.records) + "}";
  return out + "\"differs\", \"rank\": " + std::to_string(c.rank) +
         ", \"column_record\": " + std::to_string(c.column_record) +
         ", \"engine_record\": " + std::to_string(c.engine_record) + "}";
}

// verify of the SQLite form: the walk (every record read, each of the record length) and the
// definition have been checked; what is left is information. Exit 0.
int verify_sqlite(const std::string& name, btrieve::sqlite_source& source, bool json) {
  const auto& d = source.definition();
  std::vector<column_check> checks(d.keys.size());
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    btrieve::error err;
    if (check_column(source, static_cast<int>(k), &checks[k], &err) != 0) {
      return report_status(name + ": key " + std::to_string(k), err);
    }
  }
  std::string out;
  if (json) {
    out = "{\n  \"file\": " + json_string(name) +
          ",\n  \"form\": \"sqlite\",\n  \"schema\": " + std::to_string(source.schema_version()) +
          ",\n  \"records\": " + std::to_string(d.record_count) + ",\n  \"keys\": [";
    for (std::size_t k = 0; k < checks.size(); ++k) {
      out += (k ? ",\n" : "\n") + column_json(static_cast<int>(k), checks[k]);
    }
    out += checks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  } else {
    out = name + ": SQLite form, schema " + std::to_string(source.schema_version()) + ", " +
          std::to_string(d.record_count) + " records read whole, " + std::to_string(d.keys.size()) +
          (d.keys.size() == 1 ? " key\n" : " keys\n");
    out += name +
           ": no index pages: the keys are ordered by the engine; each key's column order in the "
           "database is shown beside it\n";
    for (std::size_t k = 0; k < checks.size(); ++k) {
      out += "key " + std::to_string(k) + ": " + column_text(static_cast<int>(k), checks[k]) + "\n";
    }
  }
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? exit_done : exit_unreadable;
}

}  // namespace

int verify_command(const std::vector<std::string>& args, const btrieve::source_options& sources) {
  static const option options[] = {{"--json"}};
  command_line line;
  int code = exit_usage;
  if (!parse_command_line({verify_usage, options, takes(1), "verify takes one file"}, args, &line,
                          &code)) {
    return code;
  }
  const bool json = line.has("--json");
  const std::string& name = line.names[0];
  btrieve::error err;
  auto source = btrieve::open_record_source(name, &err, btrieve::page_access::streamed, sources);
  // What stat checks: the control record, and a walk that finds as many records as it states.
  if (source &&
      source->for_each_record([](const std::uint8_t*, std::size_t) { return true; }, &err) != 0) {
    source.reset();
  }
  if (!source) return report_status(name, err);
  btrieve::file* f = source->btrieve_file();
  if (f == nullptr) {
    return verify_sqlite(name, static_cast<btrieve::sqlite_source&>(*source), json);
  }
  const auto& d = f->definition();
  std::vector<btrieve::key_check> checks(d.keys.size());
  bool any_index = false;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    std::uint32_t root = 0;
    any_index = any_index || f->index_root(static_cast<int>(k), &root);
  }
  bool all_agree = true;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    btrieve::key_check& c = checks[k];
    if (btrieve::check_key_index(*f, static_cast<int>(k), &c, &err) != 0) {
      return report_status(name + ": key " + std::to_string(k), err);
    }
    // In a file with index pages every key has its own; one without a root lost it.
    if (c.result == btrieve::key_check::outcome::no_index && any_index) {
      c.result = btrieve::key_check::outcome::damaged;
      c.damage = {true, 0,
                  "the key names no root page, while the file's other keys have index pages"};
    }
    if (c.result == btrieve::key_check::outcome::damaged ||
        c.result == btrieve::key_check::outcome::differs) {
      all_agree = false;
    }
  }
  std::string out;
  if (json) {
    out = "{\n  \"file\": " + json_string(name) +
          ",\n  \"records\": " + std::to_string(d.record_count) +
          ",\n  \"data_only\": " + (any_index ? "false" : "true") +
          ",\n  \"agrees\": " + (all_agree ? "true" : "false") + ",\n  \"keys\": [";
    for (std::size_t k = 0; k < checks.size(); ++k) {
      out += (k ? ",\n" : "\n") + verdict_json(static_cast<int>(k), checks[k]);
    }
    out += checks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  } else {
    out = name + ": " + std::to_string(d.version) + ".x, " + std::to_string(d.record_count) +
          " records read whole, " + std::to_string(d.keys.size()) +
          (d.keys.size() == 1 ? " key\n" : " keys\n");
    if (!any_index) {
      out +=
          name + ": data-only (no index pages): the keys are checked by the engine's order only\n";
    }
    for (std::size_t k = 0; k < checks.size(); ++k) {
      out += "key " + std::to_string(k) + ": " + verdict_text(checks[k]) + "\n";
    }
  }
  std::fputs(out.c_str(), stdout);
  if (std::fflush(stdout) != 0) return exit_unreadable;
  return all_agree ? exit_done : exit_unreadable;
}

}  // namespace btrutil
