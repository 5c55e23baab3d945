// Special files for hostile-condition tests: FIFOs, sockets and device nodes put where the
// programs expect regular files, and runs with standard descriptors closed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace hostile {

enum class special {
  fifo,
  socket,
  null_device,   // a character device that takes every write (as /dev/null)
  zero_device,   // a character device that reads endlessly (as /dev/zero)
  full_device,   // a character device whose writes fail with ENOSPC (as /dev/full)
  block_device,  // a block device node of a device that does not exist
  directory,
};

const char* special_name(special kind);

// Makes the special file at path. Device nodes are made with mknod where the test may (as root);
// else the three character devices are symbolic links to the system's own and a block device
// cannot be made. False when the kind cannot be made here.
bool make_special(const std::string& path, special kind);

// Whether the file at path (not following a last symbolic link to a system device made in its
// place) is still of the kind made.
bool still_special(const std::string& path, special kind);

// Runs program with arguments in directory like test_support::run_program, with the given
// standard descriptors closed before the program starts.
test_support::program_result run_with_closed(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::string& directory,
                                             const std::vector<int>& closed,
                                             int timeout_seconds = 20);

// The same with standard output a pipe whose reading end is already closed.
test_support::program_result run_into_broken_pipe(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::string& directory,
                                                  int timeout_seconds = 20);

}  // namespace hostile
