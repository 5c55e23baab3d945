// qx_www: turns a bulletin-board system's file catalogue into a static web site.
#include "run/run.h"

int main(int argc, char** argv) { return qx_www_main(argc, argv, run_options{}); }
