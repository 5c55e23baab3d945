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

int clone_command(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') return usage_error("unknown option '" + a + "'", clone_usage);
  }
  if (args.size() != 2) return usage_error("clone takes a file and a new file", clone_usage);
  const std::string& source = args[0];
  const std::string& target = args[1];
  std::string same;
  if (output_is_an_input(target, {source}, &same)) return usage_error(same, clone_usage);
  btrieve::error err;
  // The definition of a damaged file is read as recover reads it, so that recover, clone and load
  // rebuild a file that no longer opens whole (one cut short, say).
  std::vector<std::string> notes;
  auto file = btrieve::file::open_damaged(source, &err, &notes);
  if (!file) {
    report(source + ": status " + std::to_string(err.status) + ": " + err.reason);
    return exit_unreadable;
  }
  btrieve::file_definition def = file->definition();
  file.reset();
  def.record_count = 0;
  for (auto& key : def.keys) key.distinct_values = 0;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) ||
      std::filesystem::is_symlink(target, ec)) {
    report(target + ": status 59: the file already exists; nothing written");
    return exit_unreadable;
  }
  btrieve::write_error werr;
  if (!write_btrieve_file(target, def, {}, &werr)) {
    report(target + ": status " + std::to_string(werr.status) + ": " + werr.reason);
    return exit_unreadable;
  }
  return exit_done;
}

}  // namespace btrutil
