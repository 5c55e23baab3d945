// Runs the whole program inside a child of the test process, so that a test can hand it what the
// program's own main cannot: a fake file system (to fail the N-th create, write or close), a record
// manager of its own, a fixed clock (run_options).
#pragma once

#include <functional>
#include <string>

#include "run/run.h"
#include "tests/support/program_run.h"

namespace test_support {

// In a forked child: changes to directory, sends standard output and error to files, calls setup
// with the run's options (the program's defaults), runs with them and exits with the run's code.
program_result run_in_process(const std::string& directory,
                              const std::function<void(run_options&)>& setup,
                              int timeout_seconds = 60);

}  // namespace test_support
