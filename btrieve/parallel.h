// Work the engine spreads over threads: how many processors there are, and running jobs at once.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace btrieve {

// The processors of the host, at least 1; read from the system once (each reading costs system
// calls).
inline std::size_t processor_count() {
  static const std::size_t count = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? std::size_t{n} : std::size_t{1};
  }();
  return count;
}

// Runs job(i) for i in [0, n): job(0) on the calling thread, the others on threads of their own;
// a job whose thread cannot be made runs on the calling thread too, after job(0). Returns when
// every job has ended.
template <typename work>
void in_parallel(std::size_t n, const work& job) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> here = {0};
  for (std::size_t i = 1; i < n; ++i) {
    try {
      threads.emplace_back(job, i);
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  if (n > 0) {
    for (std::size_t i : here) job(i);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace btrieve
