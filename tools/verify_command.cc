// btrutil verify: everything stat checks, then each key's B-tree index pages, as the engine that
// wrote the file left them, against this engine's order of that key.
#include <cstdio>
#include <string>
#include <vector>

#include "btrieve/file.h"
#include "btrieve/index_tree.h"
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

}  // namespace

int verify_command(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> names;
  for (const auto& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '" + a + "'", verify_usage);
    } else {
      names.push_back(a);
    }
  }
  if (names.size() != 1) return usage_error("verify takes one file", verify_usage);
  const std::string& name = names[0];
  btrieve::error err;
  auto f = btrieve::file::open(name, &err);
  // What stat checks: the control record, and a walk that finds as many records as it states.
  if (f && f->for_each_record([](const std::uint8_t*, std::size_t) { return true; }, &err) != 0) {
    f.reset();
  }
  if (!f) {
    report(name + ": status " + std::to_string(err.status) + ": " + err.reason);
    return exit_unreadable;
  }
  const auto& d = f->definition();
  // Holds all verdicts until the end, because the report's head states the overall result before
  // the single keys.
  std::vector<btrieve::key_check> checks(d.keys.size());
  bool any_index = false;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    std::uint32_t root = 0;
    // Needs a pass of its own before the checks, since the verdict on key 0 may depend on key 3
    // having a root. Once one root is found the short circuit skips further lookups; the root
    // value itself is not used.
    any_index = any_index || f->index_root(static_cast<int>(k), &root);
  }
  bool all_agree = true;
  for (std::size_t k = 0; k < d.keys.size(); ++k) {
    btrieve::key_check& c = checks[k];
    // A nonzero return means the check could not be carried out, which ends the command without a
    // report. Damage or a wrong order is instead a result in c, and the remaining keys are still
    // checked.
    if (btrieve::check_key_index(*f, static_cast<int>(k), &c, &err) != 0) {
      report(name + ": key " + std::to_string(k) + ": status " + std::to_string(err.status) + ": " +
             err.reason);
      return exit_unreadable;
    }
    // In a file with index pages every key has its own; one without a root lost it.
    if (c.result == btrieve::key_check::outcome::no_index && any_index) {
      c.result = btrieve::key_check::outcome::damaged;
      c.damage = {true, 0,
                  "the key names no root page, while the file's other keys have index pages"};
    }
    // After the change above, no_index is left only where no key has index pages. It does not
    // count against the file, so a data-only file can still end with exit_done.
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
    // An empty key list closes on the same line, as in the stat report.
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
  // A disagreement gives the same exit status as an unreadable file, so a script needs the printed
  // report to tell them apart.
  return all_agree ? exit_done : exit_unreadable;
}

}  // namespace btrutil
