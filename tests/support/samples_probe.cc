// Tests that need sample files, built with QX_SHARED_DIR at a folder that holds one sample
// (present.dat) and lacks the other (absent.dat): once with QX_REQUIRE_SAMPLES 0 and once with 1.
// samples_test.cc runs both builds and reads their verdicts.
#include <gtest/gtest.h>

#include "tests/support/samples.h"

TEST(probe, require_sample_of_an_absent_file) {
  REQUIRE_SAMPLE("absent.dat");
  FAIL() << "went on without the sample";
}

TEST(probe, samples_absent) {
  SAMPLES_ABSENT("the probe's samples are absent");
  FAIL() << "went on without the samples";
}

TEST(probe, sample_present_of_an_absent_file) {
  EXPECT_FALSE(test_support::sample_present("absent.dat"));
}

TEST(probe, a_present_sample) {
  REQUIRE_SAMPLE("present.dat");
  EXPECT_TRUE(test_support::sample_present("present.dat"));
  SUCCEED() << "ran";
}
