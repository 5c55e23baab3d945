// The fatal error handler: shows an unrecoverable error, journals it in CATASTRO.TXT and ends the
// process with exit code 90. Neither entry returns.
#pragma once

[[noreturn]] void catastro(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void memory_notice();
