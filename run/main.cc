// qx_www: turns a bulletin-board system's file catalogue into a static web site.
#include "dos/text_file.h"
#include "run/command_line.h"
#include "run/run.h"

int main(int argc, char** argv) {
  if (auto code = answer_command_line(argc, argv)) return *code;
  int code = run_qx_www();
  dos::console().flush();
  return code;
}
