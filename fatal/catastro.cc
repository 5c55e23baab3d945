// Interim handler until the framed notice lands: the message on standard error and in the journal.
#include "fatal/catastro.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "dos/text_file.h"

namespace {

[[noreturn]] void report(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local = *std::localtime(&now);
  static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d-%s-%02d %02d:%02d:%02d ", local.tm_mday,
                months[local.tm_mon], local.tm_year % 100, local.tm_hour, local.tm_min,
                local.tm_sec & ~1);
  if (auto journal = dos::append_text_file("CATASTRO.TXT")) {
    journal->put(stamp);
    journal->put(message);
    journal->put("\n");
    journal->close();
  }
  dos::error_console().put(message + "\n");
  std::exit(90);
}

}  // namespace

void catastro(const char* format, ...) {
  char text[4096];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  report(text);
}

void memory_notice() { report("There is not enough memory to continue."); }
