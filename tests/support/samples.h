// Test support: the real Btrieve files of the shared folder beside the checkout, and what a test
// that needs one does when it is absent. It is skipped; in a build configured with
// QX_REQUIRE_SAMPLES=ON (as CI configures it where the shared folder is there) it fails instead,
// so that a missing or misplaced shared folder cannot pass for a green run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifndef QX_REQUIRE_SAMPLES
#error "every test target defines QX_REQUIRE_SAMPLES (0 or 1): see qx_add_test"
#endif

namespace test_support {

inline constexpr bool samples_required = QX_REQUIRE_SAMPLES != 0;

// The path of a sample file, by its name in btrieve-samples/.
inline std::string sample_path(const std::string& name) {
  return std::string(QX_SHARED_DIR) + "/btrieve-samples/" + name;
}

// For checks inside a test that are made only where the sample is there: true when it is; false
// when it is absent, and then also a failure of the test where samples are required.
inline bool sample_present(const std::string& name) {
  if (std::filesystem::exists(sample_path(name))) return true;
  if (samples_required) {
    ADD_FAILURE() << "sample file " << name << " not found beside the checkout"
                  << " (QX_REQUIRE_SAMPLES is on)";
  }
  return false;
}

}  // namespace test_support

// Ends the current test for want of the sample files: a skip, or a failure where they are required.
// The message is streamed: SAMPLES_ABSENT("not found under " << folder).
#define SAMPLES_ABSENT(message)                                 \
  do {                                                          \
    if (::test_support::samples_required) {                     \
      GTEST_FAIL() << message << " (QX_REQUIRE_SAMPLES is on)"; \
    }                                                           \
    GTEST_SKIP() << message;                                    \
  } while (0)

// Ends the current test when the sample file is not there (see SAMPLES_ABSENT).
#define REQUIRE_SAMPLE(name)                                                        \
  do {                                                                              \
    if (!std::filesystem::exists(::test_support::sample_path(name))) {              \
      SAMPLES_ABSENT("sample file " << (name) << " not found beside the checkout"); \
    }                                                                               \
  } while (0)
