// qx_www: turns a bulletin-board system's file catalogue into a static web site.
#include "dos/file_system.h"
#include "dos/memory_shortage.h"
#include "dos/text_file.h"
#include "fatal/catastro.h"
#include "run/command_line.h"
#include "run/run.h"

int main(int argc, char** argv) {
  // Before any file is opened: no file may become standard output, and memory is kept for the
  // notice that a shortage ends the run with.
  dos::guard_standard_descriptors();
  dos::ignore_broken_pipes();
  guard_memory();
  try {
    if (auto code = answer_command_line(argc, argv)) return *code;
    int code = run_qx_www();
    dos::console().flush();
    return code;
  } catch (...) {
    if (dos::handling_memory_shortage()) memory_notice();
    throw;
  }
}
