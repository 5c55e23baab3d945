// The subcommands of btrutil. Each takes the arguments after its command word (owner options
// already removed), which it reads with parse_command_line, and how the files it reads are opened
// (the program's own: their descriptors; a test's: sources of its own), and returns the program's
// exit code.
#pragma once

#include <string>
#include <vector>

#include "btrieve/record_source.h"
#include "tools/command_line.h"

namespace btrutil {

int stat_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int save_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int create_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int load_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int catalogue_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int verify_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int recover_command(const std::vector<std::string>& args, const btrieve::source_options& sources);
int clone_command(const std::vector<std::string>& args, const btrieve::source_options& sources);

extern const char* const stat_usage;
extern const char* const save_usage;
extern const char* const create_usage;
extern const char* const load_usage;
extern const char* const catalogue_usage;
extern const char* const verify_usage;
extern const char* const recover_usage;
extern const char* const clone_usage;

}  // namespace btrutil
