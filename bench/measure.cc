// Runs one command and reports what it cost, for the whole-run benchmark (bench/run):
//
//   bench_measure <report file> <command> [<argument>...]
//
// The report file gets one line: wall seconds, peak RssAnon and peak VmRSS in KiB (RssAnon sampled
// from /proc/PID/status every millisecond, VmHWM read at the end), and bytes read from the device
// (read_bytes of /proc/PID/io, read once the command has ended but before it is reaped). The
// command's own exit code is this program's; 125 when it could not be run or measured, 2 for wrong
// usage. The command must not start processes of its own that matter: only its own figures count.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The number after "Name:" in a /proc status-like file, or -1.
long long field(const std::string& path, const char* name) {
  std::ifstream in(path);
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::atoll(line.c_str() + length + 1);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_measure <report file> <command> [<argument>...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("bench_measure: fork");
    return 125;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "bench_measure: %s: %s\n", argv[2], std::strerror(errno));
    std::_Exit(127);
  }
  const std::string proc = "/proc/" + std::to_string(child);
  long long anon_peak = 0;
  for (;;) {
    siginfo_t info{};
    // Ended, but left unreaped (WNOWAIT) so that its /proc files can still be read.
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child) {
      break;
    }
    const long long anon = field(proc + "/status", "RssAnon");
    if (anon > anon_peak) anon_peak = anon;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto end = std::chrono::steady_clock::now();
  // A process that has ended has no memory map left: VmHWM is gone from its status by now, so the
  // peak comes from the rusage of the reaped child.
  const long long read_bytes = field(proc + "/io", "read_bytes");
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("bench_measure: wait4");
    return 125;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror(argv[1]);
    return 125;
  }
  std::fprintf(report, "%.3f %lld %ld %lld\n", std::chrono::duration<double>(end - start).count(),
               anon_peak, usage.ru_maxrss, read_bytes);
  if (std::fclose(report) != 0) return 125;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
