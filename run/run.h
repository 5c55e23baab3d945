// One complete run of the program: from the opening line to the exit code.
//
// The run takes no arguments and reads no input. It creates the run log qx_www.log, reads the
// configuration file qx_www.cfg, and then drives the catalogue walk and the page writers in a fixed
// order. Console output goes to standard output. Exit codes: 0 the run reached its end; 1 the log
// or the configuration file could not be opened, a page could not be created or written, or the
// log could not be written in full; 90 a fatal error ended the run through the fatal handler.
//
// Everything a run works on is handed to it (run_options) or made by it and owned by it until it
// returns: the file system, the access layer over the record manager, the clock and the zone. The
// run alone decides its exit code; after a page that could not be written it writes nothing more
// (no end of the index page, no "finished" line, no closing line) and returns 1.
#pragma once

#include "catalog/btv.h"
#include "dos/clock.h"
#include "dos/file_system.h"
#include "pages/page_run.h"
#include "run/catalogue_walk.h"

// What a run is given besides its configuration. The defaults are the program's own: the host's
// file system and clock, the project's engine.
struct run_options {
  // The bounds of the search index, which test-only variants of the program set smaller.
  search_limits search;
  // The catalogue walk (catalogue_walk.h); the program takes it from the environment
  // (walk_options_from).
  walk_options walk;
  // Every file the run writes or reads but the catalogue's records, which the record manager
  // reads: the log, the configuration, the pages, the heads and feet, the catalogue's names, and
  // the fatal handler's journal. nullptr: the host's.
  dos::file_system* files = nullptr;
  // The record manager the access layer calls; nullptr: the project's own engine, which the run
  // makes and owns.
  btv_record_manager* record_manager = nullptr;
  // The clock, read once for the run's date and time, and the zone of the feed's times.
  dos::clock_function clock = dos::host_now;
  dos::zone_function zone = dos::utc_offset_at_midnight;
};

// Carries out the run and returns its exit code (a fatal error ends the process from inside, with
// exit code 90).
int run_qx_www(const run_options& options = {});

// The whole program: guards the standard descriptors and memory, answers --help and --version,
// takes the walk options from the environment, runs, and shows the memory-shortage notice when
// memory runs out.
int qx_www_main(int argc, char** argv, const run_options& options);

// The walk options from the environment: tmpdir (TMPDIR) names the folder of temporary files when
// set and not empty and outside WEBSUB, otherwise they go to the folder that holds WEBSUB
// (dos::temporary_folder); the search index's go there too. walk (QX_WWW_WALK) "key" or
// "physical" forces that walk, and sort_memory (QX_WWW_SORT_MEMORY) a number of bytes sets the
// physical walk's sort buffer; both are there for tests and measurements, and anything else in
// them leaves the default. nullptr for a variable that is not set.
walk_options walk_options_from(const char* tmpdir, const char* walk, const char* sort_memory);
