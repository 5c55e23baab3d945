// The subcommands of btrutil. Each takes the arguments after its command word (owner options
// already removed), reads them with parse_command_line and returns the program's exit code.
#pragma once

#include <string>
#include <vector>

#include "tools/command_line.h"

namespace btrutil {

int stat_command(const std::vector<std::string>& args);
int save_command(const std::vector<std::string>& args);
int create_command(const std::vector<std::string>& args);
int load_command(const std::vector<std::string>& args);
int catalogue_command(const std::vector<std::string>& args);
int verify_command(const std::vector<std::string>& args);
int recover_command(const std::vector<std::string>& args);
int clone_command(const std::vector<std::string>& args);

extern const char* const stat_usage;
extern const char* const save_usage;
extern const char* const create_usage;
extern const char* const load_usage;
extern const char* const catalogue_usage;
extern const char* const verify_usage;
extern const char* const recover_usage;
extern const char* const clone_usage;

}  // namespace btrutil
