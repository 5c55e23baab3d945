// The processor count: the affinity mask's, bounded by a cgroup CPU quota read from cgroup v2
// cpu.max or v1 cpu.cfs_quota_us and cpu.cfs_period_us, of the process's cgroup or one above it.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "btrieve/parallel.h"
#include "tests/support/scratch_dir.h"

namespace {

struct quota_file {
  std::string path;  // below the cgroup root
  std::string text;
};

struct quota_case {
  // Also the test's name in gtest, which takes only letters, digits and underscores, and no name
  // twice.
  const char* name;
  std::string cgroups;  // /proc/self/cgroup
  std::vector<quota_file> files;
  // Processors the quota allows, a part of one counting as a whole: 150000 / 100000 gives 2. 0
  // means no limit.
  std::size_t limit;
};

// Where several levels have a quota the lowest counts: 1 from a and 4 from a/b give 1. A cgroup
// path with no directory below the root falls back to the root's own file, 250000 / 100000 giving
// 3. Text that is no number, or a period of 0, counts as no quota. For v1 the directory may bear
// the controller list or just cpu, and quota files under a hierarchy without the cpu controller
// are ignored.
const quota_case quota_cases[] = {
    {"v2_no_quota", "0::/user.slice\n", {{"user.slice/cpu.max", "max 100000\n"}}, 0},
    {"v2_half", "0::/a\n", {{"a/cpu.max", "50000 100000\n"}}, 1},
    {"v2_one_and_a_half", "0::/a\n", {{"a/cpu.max", "150000 100000\n"}}, 2},
    {"v2_two", "0::/a\n", {{"a/cpu.max", "200000 100000\n"}}, 2},
    {"v2_parent_lower", "0::/a/b\n",
     {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}}, 1},
    {"v2_root_of_a_namespace", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3},
    {"v2_path_not_mounted", "0::/elsewhere\n", {{"cpu.max", "250000 100000\n"}}, 3},
    {"v2_garbage", "0::/a\n", {{"a/cpu.max", "lots 100000\n"}}, 0},
    {"v2_zero_period", "0::/a\n", {{"a/cpu.max", "100000 0\n"}}, 0},
    {"v2_no_file", "0::/a\n", {}, 0},
    {"v1_no_quota", "4:cpu,cpuacct:/job\n",
     {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
     0},
    {"v1_quota", "4:cpu,cpuacct:/job\n2:memory:/job\n",
     {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
      {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
     3},
    {"v1_under_cpu", "3:cpuacct,cpu:/job\n",
     {{"cpu/job/cpu.cfs_quota_us", "100000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}}, 1},
    {"v1_memory_only", "2:memory:/job\n",
     {{"memory/job/cpu.cfs_quota_us", "100000\n"}, {"memory/job/cpu.cfs_period_us", "100000\n"}},
     0},
    {"nothing", "", {}, 0},
};

class cgroup_quota : public ::testing::TestWithParam<quota_case> {};

TEST_P(cgroup_quota, gives_the_lowest_quota_up_the_tree) {
  const quota_case& c = GetParam();
  const auto root = std::filesystem::path(test_support::test_scratch().path()) / "cgroup";
  // Emptied first: a cpu.max left behind would give a limit to cases that expect none, such as
  // v2_no_file.
  std::filesystem::remove_all(root);
  // Made here as well, so that the root exists for cases that write no files.
  std::filesystem::create_directories(root);
  for (const quota_file& f : c.files) {
    const auto path = root / f.path;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the limit is read.
    std::ofstream(path) << f.text;
  }
  EXPECT_EQ(btrieve::cgroup_processor_limit(c.cgroups, root.string()), c.limit);
}

INSTANTIATE_TEST_SUITE_P(cases, cgroup_quota, ::testing::ValuesIn(quota_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Run pinned to one processor (the test's second ctest entry runs it under taskset -c 0) the
// count is 1, whatever the host has.
TEST(processor_count, is_at_most_the_affinity_masks) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 asks for the calling thread's own mask.
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const std::size_t mask = static_cast<std::size_t>(CPU_COUNT(&set));
  EXPECT_GE(btrieve::processor_count(), 1u);
  // Not equality: a CPU quota on the host may lower the count below the mask, say to 2 where the
  // mask has 8.
  EXPECT_LE(btrieve::processor_count(), mask);
}

}  // namespace
