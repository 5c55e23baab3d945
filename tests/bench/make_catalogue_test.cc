// The benchmark's catalogue writer run as a process: the arguments it refuses, and what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btrieve/bytes.h"
#include "btrieve/record_manager.h"
#include "tests/btrieve/engine_client.h"
#include "tests/support/program_run.h"

namespace {

using btrieve::testing::engine_client;
using test_support::run_program;
using test_support::scratch_dir;

// Runs the writer as a separate process in a scratch folder and judges it by exit code, standard
// error and the files it leaves. Where a run succeeds, the catalogue is read back through the
// engine as raw records, whose fields are picked out by byte offset. A catalogue written in key
// order serves as the reference: a shuffled one must differ from it by position and equal it once
// sorted by key 1.
const std::string writer = test_support::build_path("bench/bench_make_catalogue");

// Every record of a file in physical order (Step First, Step Next).
std::vector<std::vector<std::uint8_t>> records_of(const std::string& path) {
  // The loop ends at any non-zero status, the end of the file and a read error alike, so a walk
  // that breaks off shows only as a short list.
  btrieve::engine e;
  engine_client c(e);
  std::vector<std::vector<std::uint8_t>> records;
  EXPECT_EQ(c.open(path), 0) << path << ": " << e.last_error().reason;
  for (int s = c.call(33, 0); s == 0; s = c.call(24, 0)) records.push_back(c.record);
  return records;
}

// The text ends at the first zero byte or at the full width, so a field without a terminator is
// not read past. The record must hold at least offset + width bytes.
std::string text_at(const std::vector<std::uint8_t>& record, std::size_t offset,
                    std::size_t width) {
  const auto* start = reinterpret_cast<const char*>(record.data() + offset);
  return std::string(start, strnlen(start, width));
}

// Key 1 of a file record: the library name, then the file name.
std::pair<std::string, std::string> key_1(const std::vector<std::uint8_t>& record) {
  return {text_at(record, 0, 9), text_at(record, 9, 13)};
}

TEST(make_catalogue, refuses_wrong_arguments_and_writes_nothing) {
  // The scratch folder is both the target argument and the working directory, so a file written to
  // either place shows up in the listing.
  scratch_dir dir;
  const std::string f = dir.path();
  // Exit code 2 is for arguments, 1 for a folder that cannot be written. The signed, blank-led and
  // letter-tailed numbers are forms strtol would take at least in part, and the twenty nines
  // overflow 64 bits.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {f, "100", "10"},
      {f, "100", "10", "sorted", "extra"},
      {f, "100", "10", "random"},
      {f, "100", "10", "shuffled:0"},
      {f, "100", "10", "shuffled:100"},
      {f, "100", "10", "shuffled:"},
      {f, "100", "10", "shuffled:x"},
      {f, "100", "10", "shuffled:-5"},
      {f, "0", "10", "sorted"},
      {f, "-5", "10", "sorted"},
      {f, "+100", "10", "sorted"},
      {f, " 100", "10", "sorted"},
      {f, "12abc", "10", "sorted"},
      {f, "", "10", "sorted"},
      {f, "60466176", "10", "sorted"},  // one more than five base-36 digits count
      {f, "99999999999999999999", "10", "sorted"},
      {f, "100", "0", "sorted"},
      {f, "100", "100000", "sorted"},
      {f, "100", "ten", "sorted"},
  };
  for (const auto& arguments : wrong) {
    std::string shown;
    // The brackets make an empty argument or a leading blank visible in a failure message.
    for (const auto& a : arguments) shown += " [" + a + "]";
    const auto r = run_program(writer, arguments, f);
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_FALSE(r.err.empty()) << shown;
    EXPECT_TRUE(dir.files().empty()) << shown;
  }
}

TEST(make_catalogue, shuffles_the_share_of_records_asked_for_and_keeps_the_rest_in_place) {
  constexpr std::size_t files = 2000;
  scratch_dir dir;
  // The target folder has to exist before the run, since the writer fails on a missing one.
  dir.make_dir("sorted");
  ASSERT_EQ(run_program(writer, {dir / "sorted", std::to_string(files), "9", "sorted"}, dir.path())
                .exit_code,
            0);
  const auto sorted = records_of(dir / "sorted/galfilf.dat");
  for (int percent : {5, 30, 90}) {
    const std::string order = "shuffled:" + std::to_string(percent);
    dir.make_dir(order);
    const auto r =
        run_program(writer, {dir / order, std::to_string(files), "9", order}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << order << ": " << r.err;
    auto partly = records_of(dir / order + "/galfilf.dat");
    ASSERT_EQ(partly.size(), files) << order;
    std::size_t moved = 0;
    for (std::size_t i = 0; i < files; ++i) moved += partly[i] != sorted[i];
    // About percent of the records picked, and nearly all of those moved (a pick may land on its
    // own place).
    EXPECT_GT(moved, files * percent / 100 * 6 / 10) << order;
    // For 5 percent of 2000 records, 100 are asked for, so between 61 and 129 may differ by
    // position; for 30 percent, between 361 and 779.
    EXPECT_LT(moved, files * percent / 100 * 13 / 10) << order;
    // Sorting undoes the shuffle. Whole records are then compared, so one lost, written twice or
    // altered fails.
    std::sort(partly.begin(), partly.end(),
              [](const auto& a, const auto& b) { return key_1(a) < key_1(b); });
    EXPECT_EQ(partly, sorted) << order;
  }
}

TEST(make_catalogue, fails_when_the_folder_cannot_be_written) {
  scratch_dir dir;
  const auto r = run_program(writer, {dir / "missing", "100", "10", "sorted"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(dir / "missing"), std::string::npos) << r.err;
  EXPECT_TRUE(dir.files().empty());
}

TEST(make_catalogue, writes_the_same_records_in_key_order_and_shuffled) {
  constexpr std::size_t files = 300;
  constexpr std::size_t libraries = 7;
  scratch_dir dir;
  dir.make_dir("sorted");
  dir.make_dir("shuffled");
  for (const char* order : {"sorted", "shuffled"}) {
    const auto r = run_program(
        writer, {dir / order, std::to_string(files), std::to_string(libraries), order}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << order << ": " << r.err;
  }
  const auto sorted = records_of(dir / "sorted/galfilf.dat");
  auto shuffled = records_of(dir / "shuffled/galfilf.dat");
  ASSERT_EQ(sorted.size(), files);
  ASSERT_EQ(shuffled.size(), files);
  EXPECT_EQ(sorted.front().size(), 1007u);

  // The sorted file stands in key-1 order, every file name once in the whole catalogue.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files; ++i) {
    if (i > 0) {
      // The strict comparison also refuses two neighbours with the same key.
      EXPECT_LT(key_1(sorted[i - 1]), key_1(sorted[i])) << "record " << i;
    }
    names.push_back(key_1(sorted[i]).second);
  }
  // Sorting brings equal names together, whichever libraries they are in, so looking at neighbours
  // finds every duplicate.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  // The shuffled file holds the same records in another order.
  EXPECT_NE(shuffled, sorted);
  std::sort(shuffled.begin(), shuffled.end(),
            [](const auto& a, const auto& b) { return key_1(a) < key_1(b); });
  EXPECT_EQ(shuffled, sorted);

  // Each library record counts its files (plus the uncounted ones it declares); both library
  // files are the same.
  std::map<std::string, std::uint32_t> counted;
  for (const auto& record : sorted) ++counted[key_1(record).first];
  const auto library_records = records_of(dir / "sorted/galfill.dat");
  EXPECT_EQ(library_records, records_of(dir / "shuffled/galfill.dat"));
  ASSERT_EQ(library_records.size(), libraries);
  std::uint32_t total = 0;
  // If offset 304 holds 45 and offset 58 holds 2, the library declares 43 files. The result is
  // unsigned: a larger value at 58 would wrap round and fail the comparison.
  for (const auto& record : library_records) {
    const std::string name = text_at(record, 0, 9);
    const std::uint32_t declared =
        btrieve::get_u32(record.data() + 304) - btrieve::get_u16(record.data() + 58);
    EXPECT_EQ(declared, counted[name]) << name;
    total += declared;
  }
  // A file record whose library has no record of its own is missed by the loop above, but leaves
  // this total short.
  EXPECT_EQ(total, files);
}

}  // namespace
