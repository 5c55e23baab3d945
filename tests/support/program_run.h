// Support for whole-program tests: a fresh scratch directory, files written into it, a built
// program run inside it as a separate process (no standard input, no controlling terminal), and
// every file it leaves read back byte for byte.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct program_result {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const;
  void make_dir(const std::string& name) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Every regular file below the directory, by its path relative to it.
  std::map<std::string, std::string> files() const;

 private:
  std::string path_;
};

// Runs in_child in a forked child whose directory is `directory`, whose standard input is empty and
// whose standard output and error are captured, without a controlling terminal; the child is
// ended after timeout_seconds. in_child execs or exits; if it returns the child exits with 127.
program_result run_child(const std::string& directory, int timeout_seconds,
                         const std::function<void()>& in_child);

// Runs program with arguments in directory; the process is ended after timeout_seconds.
program_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory, int timeout_seconds = 60);

std::string build_path(const std::string& name);  // a file at the top of the build folder
// The bytes of a file of the source tree, by its path from the top ("" when it cannot be read).
std::string source_file(const std::string& name);
bool shared_available();

// Text with every "\n" turned into CR LF, as the program writes text files.
std::string crlf(const std::string& text);

}  // namespace test_support
