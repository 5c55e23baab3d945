// One complete run of the program: from the opening line to the exit code.
//
// The run takes no arguments and reads no input. It creates the run log qx_www.log, reads the
// configuration file qx_www.cfg, and then drives the catalogue walk and the page writers in a fixed
// order. Console output goes to standard output. Exit codes: 0 the run reached its end; 1 the log
// or the configuration file could not be opened, a page could not be created or written, or the
// log could not be written in full; 90 a fatal error ended the run through the fatal handler.
#pragma once

#include "pages/page_run.h"
#include "run/catalogue_walk.h"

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

// The catalogue walk the runs after it take (catalogue_walk.h); reset_run restores the default.
void use_walk_options(const walk_options& options);

// The walk options from the environment: tmpdir (TMPDIR) names the folder of temporary files when
// set and not empty, otherwise they go to the run's own folder. walk (QX_WWW_WALK) "key" or
// "physical" forces that walk, and sort_memory (QX_WWW_SORT_MEMORY) a number of bytes sets the
// physical walk's sort buffer; both are there for tests and measurements, and anything else in
// them leaves the default. nullptr for a variable that is not set.
walk_options walk_options_from(const char* tmpdir, const char* walk, const char* sort_memory);

// Every part's state back to its initial value (for tests that run several times in one process).
void reset_run();
