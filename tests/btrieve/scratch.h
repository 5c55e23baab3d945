// Test support: a scratch folder of the running test's own, so that tests run in parallel
// (one process per test, and the whole binary once more pinned to one processor) never share a
// file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace btrieve::testing {

inline std::filesystem::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (auto& c : name) {
    if (c == '/') c = '_';
  }
  // A second run of the same tests beside the first (pinned to one processor) names its own.
  if (const char* suffix = std::getenv("QX_SCRATCH_SUFFIX")) name += suffix;
  const auto dir = std::filesystem::path(QX_BUILD_DIR) / "tests" / "scratch" / name;
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string scratch_path(const std::string& file) { return (scratch_dir() / file).string(); }

}  // namespace btrieve::testing
