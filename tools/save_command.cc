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

// A key number: one to three digits.
bool is_key_number(const std::string& text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

int save_command(const std::vector<std::string>& args, const btrieve::source_options& sources) {
  // The classic form names the key after the two files: N K.
  static const option options[] = {{"--key", is_key_number, "a key number", "N", 2}};
  command_line line;
  int code = exit_usage;
  if (!parse_command_line(
          {save_usage, options, takes(2), "save takes a file and a sequential file"}, args, &line,
          &code)) {
    return code;
  }
  const std::vector<std::string>& names = line.names;
  const std::string* key_given = line.value("--key");
  const int key = key_given != nullptr ? std::stoi(*key_given) : -1;
  const std::string& source_name = names[0];
  std::string same;
  if (output_is_an_input(names[1], {source_name}, &same)) return usage_error(same, save_usage);
  btrieve::error err;
  auto source =
      btrieve::open_record_source(source_name, &err, btrieve::page_access::streamed, sources);
  auto unreadable = [&] { return report_status(source_name, err); };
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
