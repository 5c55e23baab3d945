// One complete run of the program: from the opening line to the exit code.
//
// The run takes no arguments and reads no input. It creates the run log qx_www.log, reads the
// configuration file qx_www.cfg, and then drives the catalogue walk and the page writers in a fixed
// order. Console output goes to standard output. Exit codes: 0 the run reached its end; 1 the log
// or the configuration file could not be opened, a page could not be created or written, or the
// log could not be written in full; 90 a fatal error ended the run through the fatal handler.
#pragma once

#include "pages/page_run.h"

// What a run is given besides its configuration: the bounds of the search index, which test-only
// variants of the program set smaller.
struct run_options {
  search_limits search;
};

// Carries out the run and returns its exit code (some failures end the process from inside).
int run_qx_www(const run_options& options = {});

// The whole program: guards the standard descriptors and memory, answers --help and --version,
// runs, and shows the memory-shortage notice when memory runs out.
int qx_www_main(int argc, char** argv, const run_options& options);

// Every part's state back to its initial value (for tests that run several times in one process).
void reset_run();
