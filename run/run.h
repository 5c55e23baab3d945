// One complete run of the program: from the opening line to the exit code.
//
// The run takes no arguments and reads no input. It creates the run log qx_www.log, reads the
// configuration file qx_www.cfg, and then drives the catalogue walk and the page writers in a fixed
// order. Console output goes to standard output. Exit codes: 0 the run reached its end; 1 the log
// or the configuration file could not be opened, a page could not be created or written, or the
// log could not be written in full; 90 a fatal error ended the run through the fatal handler.
#pragma once

// Carries out the run and returns its exit code (some failures end the process from inside).
int run_qx_www();

// Every part's state back to its initial value (for tests that run several times in one process).
void reset_run();
