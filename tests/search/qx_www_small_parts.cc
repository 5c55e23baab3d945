// A test-only variant of qx_www whose search index has small parts, small blocks and a small
// memory bound for its postings, so that a catalogue of a few thousand files has busy beginnings
// in several chunks, word parts by the dozen and postings spilled to temporary files. Never
// installed.
#include "run/run.h"

int main(int argc, char** argv) {
  run_options options;
  options.search.part_bytes = 2048;
  options.search.block_entries = 8;
  options.search.memory_bytes = 64 * 1024;
  return qx_www_main(argc, argv, options);
}
