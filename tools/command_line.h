// What every btrutil command shares: the reading of its arguments (options and the names it
// operates on) and the messages it ends with, a usage error or a file's status.
//
// A command states its syntax (command_syntax): its usage line, its options and how many names it
// takes. parse_command_line reads the arguments after the command word in order: an option of the
// syntax (with its value, when it takes one), any other word beginning with '-' (but "-" alone) an
// unknown option, everything else a name. The first fault ends the reading as a usage error.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "btrieve/status.h"

namespace btrutil {

constexpr int exit_done = 0;
constexpr int exit_unreadable = 1;  // the file could not be read (or the output not written)
constexpr int exit_usage = 2;

struct option {
  const char* name;  // "--json"
  // An option with a value takes the next argument, which `accepts` must take (nullptr: any), or
  // is refused as "'NAME' needs <wanted>".
  bool (*accepts)(const std::string& value) = nullptr;
  const char* wanted = nullptr;  // nullptr: the option is a flag
  // The classic spelling of the option (letter case disregarded), taken as the option only after
  // that many names (-SAVE FILE SEQFILE N K); nullptr for none.
  const char* classic = nullptr;
  std::size_t classic_after = 0;
};

// A set of numbers of names: takes(2) | takes(4) for a command of two names or four.
constexpr unsigned takes(std::size_t names) { return 1u << names; }

struct command_syntax {
  const char* usage;
  std::span<const option> options;
  unsigned name_counts;      // the numbers of names the command takes (takes)
  const char* names_wanted;  // the usage error otherwise: "stat takes one file"
};

// The arguments as read.
struct command_line {
  std::vector<std::string> names;
  // The options given, each with its value ("" for a flag); a later one after an earlier.
  std::vector<std::pair<std::string, std::string>> options;

  bool has(const char* option) const;
  // The value of the last of the option given; nullptr when it was not.
  const std::string* value(const char* option) const;
};

// Reads args as the syntax says. On a usage error: reports it with the usage line and returns
// false with *exit_code set to exit_usage.
bool parse_command_line(const command_syntax& syntax, const std::vector<std::string>& args,
                        command_line* out, int* exit_code);

// Writes "btrutil: <message>" to standard error.
void report(const std::string& message);
// Reports a usage error with the command's usage line and returns exit_usage.
int usage_error(const std::string& message, const char* usage);
// Reports "<what>: status <status>: <reason><after>" and returns exit_unreadable: the one form
// of every file the commands cannot read or write.
int report_status(const std::string& what, int status, const std::string& reason,
                  const std::string& after = "");
int report_status(const std::string& what, const btrieve::error& err,
                  const std::string& after = "");

}  // namespace btrutil
