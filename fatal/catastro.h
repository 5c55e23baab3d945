// The program's last resort: a framed notice over the text screen, one line in the journal
// CATASTRO.TXT, and the end of the process with exit code 90 through the normal process exit (so
// every text file still open keeps what was written to it).
//
// catastro takes a printf-style format (the callers use %s and %d only); memory_notice shows the
// fixed memory-shortage message with advice and waits for a key from the terminal before it ends
// the run. Where the notice is shown (a terminal, or standard error when there is none) is
// described in fatal/notice.h.
#pragma once

[[noreturn]] void catastro(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void memory_notice();
