// Work the engine spreads over threads: how many processors there are, and running jobs at once.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace btrieve {

// The processors this process may run on, at least 1: the number in its affinity mask
// (sched_getaffinity), bounded by the cgroup's CPU quota where one is set (cgroup v2 cpu.max,
// v1 cpu.cfs_quota_us over cpu.cfs_period_us, rounded up). Read from the system once (each reading
// costs system calls); a process that changes its affinity afterwards keeps the first count.
std::size_t processor_count();

// The processors a cgroup CPU quota allows, rounded up, or 0 when no quota is set: for the text of
// /proc/self/cgroup (`cgroups`) and the folder where the cgroup file systems are mounted (`root`,
// /sys/fs/cgroup), the lowest quota of the process's cgroup and the cgroups above it.
std::size_t cgroup_processor_limit(const std::string& cgroups, const std::string& root);

// Runs job(i) for i in [0, n): job(0) on the calling thread, the others on threads of their own;
// a job whose thread cannot be made runs on the calling thread too, after job(0). Returns when
// every job has ended. A job that throws (std::bad_alloc when memory runs out) does not end the
// process: once every job has ended, the exception of the first such job is thrown again on the
// calling thread.
template <typename work>
void in_parallel(std::size_t n, const work& job) {
  if (n == 0) return;
  // Everything that may fail for want of memory is got before the first thread starts.
  std::vector<std::exception_ptr> failures(n);
  std::vector<char> here(n, 0);
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  here[0] = 1;
  const auto guarded = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      here[i] = 1;
    } catch (const std::bad_alloc&) {
      here[i] = 1;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (here[i]) guarded(i);
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace btrieve
