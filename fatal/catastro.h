// The program's last resort: a framed notice over the text screen, one line in the journal
// CATASTRO.TXT, and the end of the process with exit code 90 through the normal process exit (so
// every text file still open keeps what was written to it).
//
// catastro takes a printf-style format (the callers use %s and %d only); memory_notice shows the
// fixed memory-shortage message with advice and waits for a key from the terminal before it ends
// the run. Where the notice is shown (a terminal, or standard error when there is none) is
// described in fatal/notice.h.
#pragma once

#include "dos/clock.h"
#include "dos/file_system.h"

[[noreturn]] void catastro(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void memory_notice();

// The safety net for memory shortage, set up first thing in main: a reserve of memory kept for
// the notice (given back when memory_notice is entered, so the notice and its journal line can be
// made when nothing else can), and memory_notice as the answer to a shortage that nothing caught
// or whose exception could not even be made (dos/memory_shortage.h), instead of an abort. main
// itself catches a shortage around the run the same way. When the handler itself finds no memory
// at all, the journal line and the notice's rows on standard error are formed on the stack, and
// the run still ends with exit code 90.
void guard_memory();

// The file system the journal is appended through once the handler is entered, and the clock the
// notice's and the journal's date and time are read from: the host's, unless the program names the
// ones its run works with (tests hand it a file system that fails, a fixed clock) before then.
void journal_through(dos::file_system& files, const dos::clock_function& clock);
