// A test that needs an absent sample file is skipped, or fails where the build requires the
// samples (QX_REQUIRE_SAMPLES): the probe's tests built both ways, each verdict read from its run.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_run.h"

namespace {

struct verdict {
  const char* test;
  const char* optional;  // the line gtest prints for it where samples are optional
  const char* required;  // and where they are required
};

TEST(samples, an_absent_sample_skips_a_test_or_fails_it_where_samples_are_required) {
  const verdict verdicts[] = {
      {"probe.require_sample_of_an_absent_file", "[  SKIPPED ]", "[  FAILED  ]"},
      {"probe.samples_absent", "[  SKIPPED ]", "[  FAILED  ]"},
      {"probe.sample_present_of_an_absent_file", "[       OK ]", "[  FAILED  ]"},
      {"probe.a_present_sample", "[       OK ]", "[       OK ]"},
  };
  test_support::scratch_dir dir;
  for (bool required : {false, true}) {
    SCOPED_TRACE(required ? "required" : "optional");
    const std::string probe = required ? "tests/samples_probe_required" : "tests/samples_probe";
    const auto run = test_support::run_program(test_support::build_path(probe), {}, dir.path());
    EXPECT_EQ(run.exit_code, required ? 1 : 0) << run.out;
    for (const auto& v : verdicts) {
      const std::string line = std::string(required ? v.required : v.optional) + " " + v.test;
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    // A required sample names the switch in its failure.
    EXPECT_EQ(run.out.find("(QX_REQUIRE_SAMPLES is on)") != std::string::npos, required) << run.out;
    EXPECT_EQ(run.out.find("went on without"), std::string::npos) << run.out;
  }
}

}  // namespace
