// btrutil: inspects and builds Btrieve files, in the forms of the classic maintenance utility.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "dos/file_system.h"
#include "dos/memory_shortage.h"
#include "tools/commands.h"

namespace btrutil {
namespace {

struct command {
  const char* name;  // lower case; also accepted in upper case and with a leading '-'
  int (*run)(const std::vector<std::string>& args, const btrieve::source_options& sources);
  const char* const* usage;
};

// A new command needs a row here to be found and listed; help prints the rows in this order. Names
// must be lower case, since the typed word is lowered before it is compared.
const command commands[] = {
    {"stat", stat_command, &stat_usage},
    {"save", save_command, &save_usage},
    {"create", create_command, &create_usage},
    {"load", load_command, &load_usage},
    {"catalogue", catalogue_command, &catalogue_usage},
    {"verify", verify_command, &verify_usage},
    {"recover", recover_command, &recover_usage},
    {"clone", clone_command, &clone_usage},
};

const char* const version_text = "btrutil " QX_VERSION;

void print_help() {
  std::printf("btrutil: inspect and build Btrieve 5.x and 6.x record files\n\nusage:\n");
  for (const auto& c : commands) std::printf("  %s\n", *c.usage);
  std::printf("  btrutil --help | --version\n\n");
  std::printf(
      "Command words may also be written in the classic form (-STAT, -SAVE, -CREATE,\n"
      "-LOAD, -VERIFY, -RECOVER, -CLONE) and in either case; an owner option\n"
      "/O<owner> is accepted and ignored.\n"
      "Exit codes: 0 done, 1 a file could not be read or written (verify: the index\n"
      "and the engine's order differ, or the index is damaged; recover: records were\n"
      "lost), 2 wrong usage (an output that is one of the command's inputs too).\n\n"
      "create, clone and load write data-only files: the control record, the records\n"
      "in the order loaded (equal keys chained in that order) and no index pages. This\n"
      "program's engine reads them; a real Btrieve engine would not accept them.\n"
      "load writes the whole file anew, the old records first, beside the old one and\n"
      "renames it into place only when every record was accepted. It refuses a file\n"
      "that has index pages (one a real engine wrote) unless --data-only is given.\n"
      "A description file may begin with version=5 or version=6 (default 6) to choose\n"
      "the file format.\n\n"
      "verify walks each key's index pages and compares them, record by record, with\n"
      "this program's order of the key. recover writes every record it can read whole\n"
      "from a damaged file to a sequential file, and reports what it skipped; when\n"
      "records were lost it leaves an existing SEQFILE as it was and writes\n"
      "SEQFILE.salvage beside it, unless --force is given. clone\n"
      "makes an empty file with another file's definition: recover, clone, then load\n"
      "rebuild a damaged file's records into a clean file.\n\n"
      "catalogue builds a board's galfilf.dat and galfill.dat from a catalogue text\n"
      "(one block per library and per file; examples/demo/README.md describes it),\n"
      "keyed as the board host keys them, or as the two description files given say.\n");
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace
}  // namespace btrutil

namespace {

int run_btrutil(int argc, char** argv) {
  using namespace btrutil;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() >= 2 && a[0] == '/' && (a[1] == 'O' || a[1] == 'o')) continue;  // owner
    args.push_back(a);
  }
  if (args.empty()) {
    report("no command given (try --help)");
    return exit_usage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    print_help();
    return exit_done;
  }
  if (args[0] == "--version") {
    std::printf("%s\n", version_text);
    return exit_done;
  }
  std::string word = lower(args[0]);
  if (!word.empty() && word[0] == '-') word.erase(0, 1);
  for (const auto& c : commands) {
    // The files are read through their descriptors.
    if (word == c.name) return c.run(std::vector<std::string>(args.begin() + 1, args.end()), {});
  }
  report("unknown command '" + args[0] + "' (try --help)");
  return exit_usage;
}

// The message is formed without memory.
void tell_memory_shortage() { std::fputs("btrutil: not enough memory to go on\n", stderr); }

// A shortage that nothing caught, or whose exception could not even be made: the same message and
// exit code as one caught in main.
[[noreturn]] void end_for_want_of_memory() {
  tell_memory_shortage();
  std::exit(btrutil::exit_unreadable);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that no output file takes the place of a closed standard one.
  dos::guard_standard_descriptors();
  dos::ignore_broken_pipes();
  dos::answer_memory_shortage(end_for_want_of_memory);
  try {
    return run_btrutil(argc, argv);
  } catch (const std::bad_alloc&) {
    // A file being written is left as it was (outputs are renamed into place only whole).
    tell_memory_shortage();
    return btrutil::exit_unreadable;
  }
}
