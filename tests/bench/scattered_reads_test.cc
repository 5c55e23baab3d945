// The scattered-read probe run as a process: the arguments it refuses, a file it cannot use, and
// that both ways of reading read the file's own bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using test_support::run_program;
using test_support::scratch_dir;

const std::string probe = test_support::build_path("bench/bench_scattered_reads");

// A file of `size` bytes, each `value`.
std::string file_of(scratch_dir& dir, const std::string& name, std::size_t size, char value) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << std::string(size, value);
  return path;
}

TEST(scattered_reads, refuses_wrong_arguments) {
  scratch_dir dir;
  const std::string f = file_of(dir, "data.dat", 4096, 1);
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {f, "0"},
      {f, "-3"},
      {f, "12x"},
      {f, "100", "0"},
      {f, "", "9"},
      {f, "100", "65537"},
      {f, "+100"},
      {f, "1", "2", "3"},
      {f, "999999999999999999999"},
  };
  for (const auto& arguments : wrong) {
    std::string shown;
    for (const auto& a : arguments) shown += " [" + a + "]";
    const auto r = run_program(probe, arguments, dir.path());
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << shown << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
}

TEST(scattered_reads, a_missing_or_too_short_file_is_an_error) {
  scratch_dir dir;
  const auto missing = run_program(probe, {dir / "missing.dat"}, dir.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("missing.dat"), std::string::npos) << missing.err;
  const std::string small = file_of(dir, "small.dat", 100, 1);
  const auto short_file = run_program(probe, {small, "10", "101"}, dir.path());
  EXPECT_EQ(short_file.exit_code, 1);
  EXPECT_NE(short_file.err.find("shorter than 101 bytes"), std::string::npos) << short_file.err;
}

// Every byte of the file is 1, so the checksum of the first byte of every read, by pread and
// from the mapping, is twice the reads when both read what the file holds.
TEST(scattered_reads, both_ways_read_the_files_bytes) {
  scratch_dir dir;
  const std::string f = file_of(dir, "ones.dat", 1 << 20, 1);
  for (const std::string length : {"1", "1009", "65536"}) {
    const auto r = run_program(probe, {f, "5000", length}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("pread   5000 reads of " + length + " bytes: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mapped  5000 reads of " + length + " bytes: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("(checksum 10000)"), std::string::npos) << r.err;
  }
  // Reads as long as the file: every one from its start.
  const auto whole =
      run_program(probe, {file_of(dir, "page.dat", 4096, 1), "10", "4096"}, dir.path());
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_NE(whole.err.find("(checksum 20)"), std::string::npos) << whole.err;
}

}  // namespace
