// btrutil save: every record of a file into a sequential file, in physical order or along a key.
// A file of the SQLite form gives its records in id order, the bytes its Btrieve file held.
#include <memory>
#include <string>
#include <vector>

#include "btrieve/key_index.h"
#include "btrieve/record_source.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/sequential.h"

namespace btrutil {

const char* const save_usage =
    "btrutil save FILE SEQFILE [--key K]   (classic: -SAVE FILE SEQFILE [N K])";

namespace {

bool parse_key(const std::string& text, int* key) {
  if (text.empty() || text.size() > 3) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *key = value;
  return true;
}

}  // namespace

int save_command(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  int key = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool key_option = a == "--key" || ((a == "N" || a == "n") && names.size() == 2);
    if (key_option) {
      if (i + 1 >= args.size() || !parse_key(args[i + 1], &key)) {
        return usage_error("'" + a + "' needs a key number", save_usage);
      }
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '" + a + "'", save_usage);
    } else {
      names.push_back(a);
    }
  }
  if (names.size() != 2) return usage_error("save takes a file and a sequential file", save_usage);
  const std::string& source_name = names[0];
  std::string same;
  if (output_is_an_input(names[1], {source_name}, &same)) return usage_error(same, save_usage);
  btrieve::error err;
  auto source = btrieve::open_record_source(source_name, &err, btrieve::page_access::streamed);
  auto unreadable = [&] {
    report(source_name + ": status " + std::to_string(err.status) + ": " + err.reason);
    return exit_unreadable;
  };
  if (!source) return unreadable();
  if (key >= static_cast<int>(source->definition().keys.size())) {
    return usage_error(source_name + " has " + std::to_string(source->definition().keys.size()) +
                           " keys; there is no key " + std::to_string(key),
                       save_usage);
  }
  sequential_writer out;
  std::string reason;
  if (!out.open(names[1], &reason)) {
    report(reason);
    return exit_unreadable;
  }
  bool written = true;
  if (key < 0) {
    if (source->for_each_record(
            [&](const std::uint8_t* data, std::size_t length) {
              written = out.write(data, length);
              return written;
            },
            &err) != 0) {
      return unreadable();
    }
  } else {
    std::unique_ptr<btrieve::key_index> index;
    if (btrieve::key_index::build(*source, key, &index, &err) != 0) return unreadable();
    std::vector<std::uint8_t> record;
    for (std::size_t rank = 0; rank < index->size() && written; ++rank) {
      if (source->read_record(index->address(rank), &record, &err) != 0) return unreadable();
      written = out.write(record.data(), record.size());
    }
  }
  // What a key path walk read holds only if the file stayed as it was throughout.
  if (written && source->check_unchanged(&err) != 0) return unreadable();
  if (!written || !out.commit(&reason)) {
    report(reason.empty() ? "cannot write " + names[1] : reason);
    return exit_unreadable;
  }
  return exit_done;
}

}  // namespace btrutil
