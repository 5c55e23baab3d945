// btrutil create: an empty data-only file from a classic description file.
#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/writer.h"
#include "tools/commands.h"
#include "tools/description.h"
#include "tools/output.h"

namespace btrutil {

const char* const create_usage = "btrutil create FILE DESCFILE   (classic: -CREATE FILE DESCFILE)";

int create_command(const std::vector<std::string>& arguments,
                   const btrieve::source_options& /*sources: it reads no Btrieve file*/) {
  command_line line;
  int code = exit_usage;
  if (!parse_command_line(
          {create_usage, {}, takes(2), "create takes a file and a description file"}, arguments,
          &line, &code)) {
    return code;
  }
  const std::vector<std::string>& args = line.names;
  const std::string& target = args[0];
  std::string same;
  if (output_is_an_input(target, {args[1]}, &same)) return usage_error(same, create_usage);
  description d;
  description_error derr;
  // The collating sequence file is known once the description is read, and checked before it
  // is read.
  if (!read_description(args[1], &d, &derr, {target})) {
    if (derr.output_is_input) return usage_error(derr.reason, create_usage);
    report(derr.message());
    return exit_unreadable;
  }
  std::error_code ec;
  if (!d.replace && std::filesystem::exists(target, ec)) {
    return report_status(
        target, btrieve::status_file_exists,
        "the file already exists and " + args[1] + " says replace=n; nothing written");
  }
  btrieve::write_error err;
  if (!write_btrieve_file(target, d.definition, {}, &err)) return report_status(target, err);
  return exit_done;
}

}  // namespace btrutil
