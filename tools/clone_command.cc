// btrutil clone: a new empty file with another file's definition (version, page size, record
// length, variable records, keys and their ACS), data-only. It never writes over an existing file.
#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/file.h"
#include "btrieve/writer.h"
#include "tools/commands.h"
#include "tools/output.h"

namespace btrutil {

const char* const clone_usage =
    "btrutil clone FILE NEWFILE   (also -CLONE FILE NEWFILE; NEWFILE must not exist)";

int clone_command(const std::vector<std::string>& arguments,
                  const btrieve::source_options& sources) {
  command_line line;
  int code = exit_usage;
  if (!parse_command_line({clone_usage, {}, takes(2), "clone takes a file and a new file"},
                          arguments, &line, &code)) {
    return code;
  }
  const std::vector<std::string>& args = line.names;
  const std::string& source = args[0];
  const std::string& target = args[1];
  std::string same;
  if (output_is_an_input(target, {source}, &same)) return usage_error(same, clone_usage);
  btrieve::error err;
  // The definition of a damaged file is read as recover reads it, so that recover, clone and load
  // rebuild a file that no longer opens whole (one cut short, say).
  std::vector<std::string> notes;
  auto file = btrieve::file::open_damaged(source, &err, &notes, sources.open_pages);
  if (!file) return report_status(source, err);
  btrieve::file_definition def = file->definition();
  file.reset();
  def.record_count = 0;
  for (auto& key : def.keys) key.distinct_values = 0;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) ||
      std::filesystem::is_symlink(target, ec)) {
    return report_status(target, btrieve::status_file_exists,
                         "the file already exists; nothing written");
  }
  btrieve::write_error werr;
  if (!write_btrieve_file(target, def, {}, &werr)) return report_status(target, werr);
  return exit_done;
}

}  // namespace btrutil
