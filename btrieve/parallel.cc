#include "btrieve/parallel.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace btrieve {

namespace {

// The processors in the process's affinity mask, or 0 when it cannot be read.
std::size_t affinity_count() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = ::sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<std::size_t>(count);
    if (errno != EINVAL) return 0;  // EINVAL: the kernel's mask is larger; try a larger one
  }
  return 0;
}

bool read_text(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// quota over period, rounded up; 0 for no quota or one that cannot be read.
std::size_t quota_processors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<std::size_t>(std::max<long long>(1, (quota + period - 1) / period));
}

// cgroup v2: "max PERIOD" or "QUOTA PERIOD".
std::size_t v2_limit(const std::string& folder) {
  std::string text;
  if (!read_text(folder + "/cpu.max", &text)) return 0;
  std::istringstream in(text);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max") return 0;
  try {
    std::size_t used = 0;
    const long long q = std::stoll(quota, &used);
    return used == quota.size() ? quota_processors(q, period) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// cgroup v1: cpu.cfs_quota_us (-1: none) and cpu.cfs_period_us.
std::size_t v1_limit(const std::string& folder) {
  std::string quota_text, period_text;
  if (!read_text(folder + "/cpu.cfs_quota_us", &quota_text) ||
      !read_text(folder + "/cpu.cfs_period_us", &period_text)) {
    return 0;
  }
  long long quota = 0, period = 0;
  std::istringstream q(quota_text), p(period_text);
  if (!(q >> quota) || !(p >> period)) return 0;
  return quota_processors(quota, period);
}

// The lowest limit of the cgroup at `path` below `mount` and of those above it; 0 for none.
template <typename reader>
std::size_t lowest_up_the_tree(const std::string& mount, std::string path, const reader& limit) {
  std::size_t lowest = 0;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t here = limit(path == "/" ? mount : mount + path);
    if (here != 0 && (lowest == 0 || here < lowest)) lowest = here;
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
  return lowest;
}

}  // namespace

std::size_t cgroup_processor_limit(const std::string& cgroups, const std::string& root) {
  std::size_t lowest = 0;
  auto take = [&](std::size_t limit) {
    if (limit != 0 && (lowest == 0 || limit < lowest)) lowest = limit;
  };
  std::istringstream lines(cgroups);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-ID:controller-list:cgroup-path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      take(lowest_up_the_tree(root, path, v2_limit));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    // The v1 cpu controller is mounted under its list of controllers, often also under "cpu".
    for (const std::string& mount : {root + "/" + controllers, root + "/cpu"}) {
      const std::size_t limit = lowest_up_the_tree(mount, path, v1_limit);
      if (limit != 0) {
        take(limit);
        break;
      }
    }
  }
  return lowest;
}

std::size_t processor_count() {
  static const std::size_t count = [] {
    std::size_t n = affinity_count();
    if (n == 0) n = std::thread::hardware_concurrency();
    std::string cgroups;
    if (read_text("/proc/self/cgroup", &cgroups)) {
      const std::size_t limit = cgroup_processor_limit(cgroups, "/sys/fs/cgroup");
      if (limit != 0 && (n == 0 || limit < n)) n = limit;
    }
    return n > 0 ? n : std::size_t{1};
  }();
  return count;
}

}  // namespace btrieve
