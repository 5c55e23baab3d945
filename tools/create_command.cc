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

int create_command(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.size() > 1 && a[0] == '-') return usage_error("unknown option '" + a + "'", create_usage);
  }
  if (args.size() != 2) {
    return usage_error("create takes a file and a description file", create_usage);
  }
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
    report(target + ": status 59: the file already exists and " + args[1] +
           " says replace=n; nothing written");
    return exit_unreadable;
  }
  btrieve::write_error err;
  if (!write_btrieve_file(target, d.definition, {}, &err)) {
    report(target + ": status " + std::to_string(err.status) + ": " + err.reason);
    return exit_unreadable;
  }
  return exit_done;
}

}  // namespace btrutil
