// btrutil load: the records of a sequential file appended to a file. The whole file is written
// anew beside the old one (its records, then the new ones, as a data-only file) and renamed into
// place only when every new record was accepted, so a refused load changes nothing.
//
// A file written by a real Btrieve engine carries index pages, which the rewritten file lacks, and
// that engine would then refuse it: such a file is loaded only when --data-only says that is meant.
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "btrieve/file.h"
#include "btrieve/writer.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/sequential.h"

namespace btrutil {

const char* const load_usage =
    "btrutil load SEQFILE FILE [--data-only]   (classic: -LOAD SEQFILE FILE)";

namespace {

// The longest variable-length record the writer stores.
constexpr std::size_t longest_variable_record = 0xFFFFFF;

}  // namespace

int load_command(const std::vector<std::string>& arguments,
                 const btrieve::source_options& sources) {
  static const option options[] = {{"--data-only"}};
  command_line line;
  int code = exit_usage;
  if (!parse_command_line(
          {load_usage, options, takes(2), "load takes a sequential file and a file"}, arguments,
          &line, &code)) {
    return code;
  }
  const bool data_only = line.has("--data-only");
  const std::vector<std::string>& args = line.names;
  const std::string& source = args[0];
  const std::string& target = args[1];
  // The file is read and written anew by design; the sequential file must be another one.
  std::string same;
  if (output_is_an_input(target, {source}, &same)) return usage_error(same, load_usage);

  btrieve::error err;
  auto file = btrieve::file::open(target, &err, btrieve::page_access::streamed, sources.open_pages);
  auto unreadable = [&] { return report_status(target, err); };
  if (!file) return unreadable();
  for (std::size_t k = 0; k < file->definition().keys.size() && !data_only; ++k) {
    std::uint32_t root = 0;
    if (file->index_root(static_cast<int>(k), &root)) {
      report(target +
             " has index pages; loading rewrites it without them, and a Btrieve engine would no "
             "longer open it");
      return exit_unreadable;
    }
  }
  const btrieve::file_definition def = file->definition();
  std::vector<btrieve::record_bytes> records;
  if (file->for_each_record(
          [&](const std::uint8_t* data, std::size_t length) {
            records.emplace_back(data, data + length);
            return true;
          },
          &err) != 0) {
    return unreadable();
  }
  file.reset();
  const std::size_t existing = records.size();

  std::string why;
  const int input = open_input(source, &why);
  if (input < 0) {
    report(source + ": cannot open the sequential file: " + why);
    return exit_unreadable;
  }
  // Read in pieces, each record judged as it comes: a length above what the file can hold ends
  // the load at once, so memory grows only with the records accepted.
  std::vector<btrieve::record_bytes> loaded;
  {
    sequential_reader reader(input, def.variable ? longest_variable_record : def.record_length,
                             "the longest record " + target + " holds");
    sequential_error serr;
    btrieve::record_bytes record;
    int got;
    while ((got = reader.next(&record, &serr)) > 0) loaded.push_back(record);
    ::close(input);
    if (got < 0) {
      report(source + ": record " + std::to_string(serr.record) + " (byte " +
             std::to_string(serr.offset) + "): " + serr.reason + "; nothing loaded");
      return exit_unreadable;
    }
  }
  records.insert(records.end(), std::make_move_iterator(loaded.begin()),
                 std::make_move_iterator(loaded.end()));

  btrieve::write_error werr;
  if (!btrieve::check_records(def, records, &werr)) {
    // Records are numbered within the file they come from: the existing ones, then the loaded.
    auto file_of = [&](std::size_t n) { return n > existing ? source : target; };
    auto number = [&](std::size_t n) { return std::to_string(n > existing ? n - existing : n); };
    std::string reason = werr.reason;
    if (werr.earlier_record != 0) {
      reason += " (held by record " + number(werr.earlier_record);
      if (file_of(werr.earlier_record) != file_of(werr.record)) {
        reason += " of " + file_of(werr.earlier_record);
      }
      reason += ")";
    }
    return report_status(file_of(werr.record) + ": record " + number(werr.record), werr.status,
                         reason, "; nothing loaded");
  }
  if (!write_btrieve_file(target, def, records, &werr)) {
    return report_status(target, werr, "; nothing loaded");
  }
  return exit_done;
}

}  // namespace btrutil
