// Sequential files: records holding any byte, both separators, both ends; and a table of bad
// files with the record and reason each must report.
#include <gtest/gtest.h>

#include "tools/sequential.h"

namespace btrutil {
namespace {

using records = std::vector<std::vector<std::uint8_t>>;

// Takes a string_view, so a plain literal ends at its first zero byte; a record holding one would
// need an "s" literal.
std::vector<std::uint8_t> v(std::string_view s) { return {s.begin(), s.end()}; }

TEST(sequential_reader, reads_records_with_any_byte) {
  using namespace std::string_literals;
  struct c {
    const char* name;
    std::string file;
    records expected;
  } cases[] = {
      {"comma and Ctrl-Z", "3,abc\r\n5,hello\r\n\x1A"s, {v("abc"), v("hello")}},
      {"blank separator", "3 abc\r\n"s, {v("abc")}},
      {"clean end without Ctrl-Z", "2,ab\r\n1,c\r\n"s, {v("ab"), v("c")}},
      {"delimiters inside a record", "6,\r\n\x1A,9\n\r\n\x1A"s, {v("\r\n\x1A,9\n"s)}},
      {"empty record", "0,\r\n"s, {v("")}},
      {"empty file", ""s, {}},
      {"only Ctrl-Z", "\x1A"s, {}},
      {"nothing read after Ctrl-Z", "1,a\r\n\x1Agarbage"s, {v("a")}},
      {"leading zeros", "003,xyz\r\n"s, {v("xyz")}},
  };
  for (const auto& t : cases) {
    records got;
    sequential_error err;
    EXPECT_TRUE(read_sequential(t.file, &got, &err)) << t.name << ": " << err.reason;
    EXPECT_EQ(got, t.expected) << t.name;
  }
}

TEST(sequential_reader, bad_files_name_record_and_reason) {
  using namespace std::string_literals;
  struct c {
    const char* name;
    std::string file;
    // Counts from 1, so a fault in the first record is reported as record 1.
    std::size_t record;
    // Counts bytes from 0 at the start of the file and names the place of the fault. In
    // "1,a\r\n3;abc\r\n" the first record takes 5 bytes, the digit 3 is at 5 and the wrong
    // separator at 6.
    std::size_t offset;
    const char* reason;
  } cases[] = {
      {"length runs past the end", "3,abc\r\n9,abc\r\n"s, 2, 7, "runs past the end"},
      {"missing CR LF", "3,abcd\r\n"s, 1, 5, "missing CR LF"},
      {"LF alone", "3,abc\n"s, 1, 5, "missing CR LF"},
      {"CR LF cut off at the end", "3,abc\r"s, 1, 5, "missing CR LF"},
      {"no length", "abc\r\n"s, 1, 0, "expected the record's length"},
      {"bad separator", "1,a\r\n3;abc\r\n"s, 2, 6, "expected a comma or a blank"},
      {"ends after the length", "12"s, 1, 2, "ends after the record's length"},
      {"huge length", "99999999999,x\r\n"s, 1, 0, "record length above"},
  };
  for (const auto& t : cases) {
    records got;
    sequential_error err;
    EXPECT_FALSE(read_sequential(t.file, &got, &err)) << t.name;
    EXPECT_EQ(err.record, t.record) << t.name;
    EXPECT_EQ(err.offset, t.offset) << t.name;
    // Only part of the reason is compared, so the reader may add details such as the limit after
    // "record length above".
    EXPECT_NE(err.reason.find(t.reason), std::string::npos) << t.name << ": " << err.reason;
  }
}

TEST(sequential_reader, every_truncation_fails_or_reads_a_prefix) {
  // The second record holds a CR LF of its own: h, e, CR, LF and l make its 5 bytes. A cut just
  // after that inner CR LF looks like a record's end, but the length shows that the record is
  // incomplete.
  const std::string good = "3,abc\r\n5,he\r\nl\r\n2,xy\r\n\x1A";
  records full;
  sequential_error err;
  ASSERT_TRUE(read_sequential(good, &full, &err));
  ASSERT_EQ(full.size(), 3u);
  // The longest cut drops just the Ctrl-Z, which the reader does not require, so it may still give
  // the three records.
  for (std::size_t n = 0; n < good.size(); ++n) {
    records got;
    if (read_sequential(std::string_view(good).substr(0, n), &got, &err)) {
      // Only cuts right after a record's CR LF end cleanly, and keep the records before them.
      ASSERT_LE(got.size(), full.size());
      // Reads as many elements of full as got holds, which is why the size is asserted first.
      EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << n;
      EXPECT_TRUE(n == 0 || good.substr(n - 2, 2) == "\r\n") << n;
    }
  }
}

}  // namespace
}  // namespace btrutil
