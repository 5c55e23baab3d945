// The subcommands of btrutil. Each takes the arguments after its command word (owner options
// already removed) and returns the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace btrutil {

constexpr int exit_done = 0;
constexpr int exit_unreadable = 1;  // the file could not be read (or the output not written)
constexpr int exit_usage = 2;

// Writes "btrutil: <message>" to standard error.
void report(const std::string& message);
// Reports a usage error with the command's usage line and returns exit_usage.
int usage_error(const std::string& message, const char* usage);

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
