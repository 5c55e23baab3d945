// Support for whole-program tests: a built program run as a separate process (no standard input,
// no controlling terminal) inside a scratch folder (scratch_dir.h), and what it prints read back.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace test_support {

struct program_result {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs in_child in a forked child whose directory is `directory`, whose standard input is empty and
// whose standard output and error are captured, without a controlling terminal; the child is
// ended after timeout_seconds. in_child execs or exits; if it returns the child exits with 127.
program_result run_child(const std::string& directory, int timeout_seconds,
                         const std::function<void()>& in_child);

// Runs program with arguments in directory; the process is ended after timeout_seconds.
program_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory, int timeout_seconds = 60);

std::string build_path(const std::string& name);  // a file at the top of the build folder
// The bytes of a file of the source tree, by its path from the top ("" when it cannot be read).
std::string source_file(const std::string& name);
bool shared_available();

// Text with every "\n" turned into CR LF, as the program writes text files.
std::string crlf(const std::string& text);

}  // namespace test_support
