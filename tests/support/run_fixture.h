// A fresh directory in which qx_www runs as a user would run it: by default with an empty
// catalogue (both files present, no records).
#pragma once

#include "tests/support/catalogue.h"
#include "tests/support/program_run.h"

struct run_fixture {
  test_support::scratch_dir dir;

  explicit run_fixture(bool with_catalogue = true) {
    if (with_catalogue) test_support::write_catalogue(dir.path(), {}, {});
  }

  test_support::program_result run() const {
    return test_support::run_program(test_support::build_path("qx_www"), {}, dir.path());
  }
};
