// The program's last resort: a framed notice over the text screen, one line in the journal
// CATASTRO.TXT, and the end of the process with exit code 90 through the normal process exit (so
// every text file still open keeps what was written to it).
//
// catastro takes a printf-style format (the callers use %s and %d only); memory_notice shows the
// fixed memory-shortage message with advice and waits for a key from the terminal before it ends
// the run. Where the notice is shown (a terminal, or standard error when there is none) is
// described in fatal/notice.h.
#pragma once

#include <exception>

[[noreturn]] void catastro(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void memory_notice();

// The safety net for memory shortage, set up first thing in main: a reserve of memory kept for
// the notice (given back when memory_notice is entered, so the notice and its journal line can be
// made when nothing else can), and a terminate handler that sends an exception nobody caught
// (std::bad_alloc, or a thread that could not be started for want of memory) to memory_notice
// instead of aborting. main itself catches a shortage around the run the same way.
void guard_memory();

// Whether the exception is a memory shortage: std::bad_alloc, or a system error of ENOMEM or
// EAGAIN (a thread or a resource the system could not supply).
bool memory_shortage(const std::exception_ptr& exception);
