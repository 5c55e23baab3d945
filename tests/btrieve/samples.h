// Test support: where the real sample files are, and a skip when they are absent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace btrieve::testing {

inline std::string sample_path(const std::string& name) {
  return std::string(QX_SHARED_DIR) + "/btrieve-samples/" + name;
}

}  // namespace btrieve::testing

// Skips the current test when the sample file is not there.
#define REQUIRE_SAMPLE(name)                                                        \
  do {                                                                              \
    if (!std::filesystem::exists(::btrieve::testing::sample_path(name))) {          \
      GTEST_SKIP() << "sample file " << (name) << " not found beside the checkout"; \
    }                                                                               \
  } while (0)
