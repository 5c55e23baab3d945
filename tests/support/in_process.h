// Runs the whole program inside a child of the test process, so that a test can put a fake file
// system behind the program's file interface (to fail the N-th create, write or close) without any
// switch in the program itself.
#pragma once

#include <functional>
#include <string>

#include "run/run.h"
#include "tests/support/program_run.h"

namespace test_support {

// In a forked child: changes to directory, sends standard output and error to files, calls setup,
// runs the program (with options, the search index's bounds) and exits with its code.
program_result run_in_process(const std::string& directory, const std::function<void()>& setup,
                              int timeout_seconds = 60, const run_options& options = {});

}  // namespace test_support
