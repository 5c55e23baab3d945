// The command line. The program takes no arguments; only --help and --version, each given alone,
// are answered: they print the usage or the version to standard output and touch no file (no log
// is made, nothing is read). Every other command line is ignored and the run goes on as without
// one.
#pragma once

#include <optional>

// The exit code when the command line asked for the usage or the version (0, or 1 when standard
// output could not take the text); nullopt when the run is to go on.
std::optional<int> answer_command_line(int argc, const char* const* argv);
