// Runs the fatal handler with a message from the command line, to look at the notice on a real
// terminal (or at what goes to standard error without one).
//
//   fatal_demo [--console TEXT] [--sleep-ms N] catastro MESSAGE
//   fatal_demo [--console TEXT] [--sleep-ms N] memory
//
// --console writes TEXT and a line feed to the console first, as a run's progress output would be;
// --sleep-ms waits before the handler is entered, so that a key can be typed ahead of the notice.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dos/text_file.h"
#include "fatal/catastro.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fatal_demo [--console TEXT] [--sleep-ms N] catastro MESSAGE\n"
               "       fatal_demo [--console TEXT] [--sleep-ms N] memory\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  long sleep_ms = 0;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--console") == 0) {
      dos::console().put(argv[i + 1]);
      dos::console().put('\n');
    } else if (std::strcmp(argv[i], "--sleep-ms") == 0) {
      char* end = nullptr;
      sleep_ms = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || sleep_ms < 0 || sleep_ms > 60000) return usage();
    } else {
      break;
    }
  }
  if (i >= argc) return usage();
  std::string what = argv[i];
  if (sleep_ms > 0) {
    timespec wait{sleep_ms / 1000, (sleep_ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
  }
  if (what == "catastro" && i + 1 < argc) catastro("%s", argv[i + 1]);
  if (what == "memory" && i + 1 == argc) memory_notice();
  return usage();
}
