// btrutil recover: every record of a damaged file that can be read whole, into a sequential file,
// and on standard error what was passed over and why, then the records written against the count
// the control record gives.
#include <string>
#include <vector>

#include "btrieve/file.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/sequential.h"

namespace btrutil {

const char* const recover_usage =
    "btrutil recover [--force] FILE SEQFILE   (classic: -RECOVER FILE SEQFILE)";

int recover_command(const std::vector<std::string>& arguments,
                    const btrieve::source_options& sources) {
  static const option options[] = {{"--force"}};
  command_line line;
  int code = exit_usage;
  if (!parse_command_line(
          {recover_usage, options, takes(2), "recover takes a file and a sequential file"},
          arguments, &line, &code)) {
    return code;
  }
  const bool force = line.has("--force");
  const std::vector<std::string>& args = line.names;
  const std::string& name = args[0];
  const std::string& target = args[1];
  std::string same;
  if (output_is_an_input(target, {name}, &same)) return usage_error(same, recover_usage);
  btrieve::error err;
  std::vector<std::string> notes;
  auto f = btrieve::file::open_damaged(name, &err, &notes, sources.open_pages);
  for (const auto& n : notes) report(name + ": " + n);
  if (!f) return report_status(name, err, "; nothing could be read");
  sequential_writer out;
  std::string reason;
  if (!out.open(target, &reason)) {
    report(reason);
    return exit_unreadable;
  }
  std::size_t skips = 0;
  bool written = true;
  std::uint64_t found = 0;
  f->recover_records(
      [&](const std::uint8_t* data, std::size_t length) {
        written = out.write(data, length);
        return written;
      },
      [&](const std::string& what) {
        ++skips;
        report(name + ": skipped " + what);
      },
      &found, &err);
  const std::uint32_t counted = f->definition().record_count;
  if (found == 0 && counted > 0) {
    report(name + ": no record could be read (the control record counts " +
           std::to_string(counted) + "); nothing written");
    return exit_unreadable;
  }
  // What open passed over (a part page at the end, say) counts only where records were lost.
  const bool whole = found == counted && skips == 0;
  // Records were lost: an existing file under the name may be the better copy (an earlier
  // recovery, say), so it is replaced only when --force asks for it.
  std::string beside;
  const bool committed =
      whole || force ? out.commit(&reason) : out.commit_keeping_existing(&beside, &reason);
  if (!written || !committed) {
    report(reason.empty() ? "cannot write " + target : reason);
    return exit_unreadable;
  }
  const std::string& written_to = beside.empty() ? target : beside;
  report(name + ": " + std::to_string(found) + " records written to " + written_to +
         ", the control record counts " + std::to_string(counted) +
         (beside.empty() ? "" : "; " + target + " was left as it was (--force replaces it)"));
  return whole ? exit_done : exit_unreadable;
}

}  // namespace btrutil
