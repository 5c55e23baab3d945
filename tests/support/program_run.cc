/*
 * Forks a child whose output goes to files, polls it until it ends or its time is up, then reads
 * the files into a program_result. Files, unlike pipes, never fill up and block a child whose
 * parent reads only at the end. run_program is run_child with an execv as the child's work; the
 * remaining functions locate and read files of the build and source trees or change line ends.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

program_result run_child(const std::string& directory, int timeout_seconds,
                         const std::function<void()>& in_child) {
  // A folder apart from directory, so that the captured output does not show up among the files of
  // the run. The child inherits a copy of this object, but its destructor removes nothing there.
  scratch_dir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    setsid();  // no controlling terminal, as in a scheduled run
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit runs no exit handlers and flushes no stdio buffers, which at this point are copies of
    // the parent's.
    if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    in_child();
    _exit(127);
  }

  program_result result;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // WNOHANG returns at once while the child still runs, so the loop can also watch the deadline.
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught, so the blocking wait below soon reaps the child. A child killed
      // this way did not exit normally and leaves exit_code at -1.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

program_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& directory, int timeout_seconds) {
  return run_child(directory, timeout_seconds, [&] {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv returns only when it fails; run_child then ends the child with 127.
    execv(program.c_str(), argv.data());
  });
}

std::string build_path(const std::string& name) { return std::string(QX_BUILD_DIR) + "/" + name; }

std::string source_file(const std::string& name) {
  std::ifstream in(fs::path(QX_SOURCE_DIR) / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool shared_available() { return fs::exists(QX_SHARED_DIR); }

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // A CR already in the text stays, so "a\r\n" comes out as "a\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace test_support
