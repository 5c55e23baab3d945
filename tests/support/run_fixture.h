// A fresh directory in which qx_www runs as a user would run it.
#pragma once

#include "tests/support/program_run.h"

struct run_fixture {
  test_support::scratch_dir dir;

  test_support::program_result run() const {
    return test_support::run_program(test_support::build_path("qx_www"), {}, dir.path());
  }
};
