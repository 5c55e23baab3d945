#include "tests/support/in_process.h"

#include <cstdlib>

#include "dos/text_file.h"
#include "run/run.h"

namespace test_support {

program_result run_in_process(const std::string& directory, const std::function<void()>& setup,
                              int timeout_seconds, const run_options& options) {
  return run_child(directory, timeout_seconds, [&] {
    reset_run();
    setup();
    std::exit(run_qx_www(options));
  });
}

}  // namespace test_support
