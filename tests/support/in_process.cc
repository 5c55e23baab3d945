/*
 * Hands run_child a function that, in the forked child, builds the options, lets setup change them
 * and passes the run's code to std::exit, so that run_child never gets to its fallback code 127.
 */
#include "tests/support/in_process.h"

#include <cstdlib>

#include "dos/text_file.h"
#include "run/run.h"

namespace test_support {

program_result run_in_process(const std::string& directory,
                              const std::function<void(run_options&)>& setup,
                              int timeout_seconds) {
  return run_child(directory, timeout_seconds, [&] {
    run_options options;
    setup(options);
    std::exit(run_qx_www(options));
  });
}

}  // namespace test_support
