// The reading of btrutil's command arguments: names, flags, options with values (the classic
// spelling after the names it follows included) and every usage error, with its message and the
// usage line on standard error, word for word.
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace btrutil {
namespace {

// Accepts exactly one character from 0 to 9. "3" passes, while "12" fails on its size, which is
// what the "a value refused" row relies on; an empty text fails the same way.
bool is_digit(const std::string& text) {
  return text.size() == 1 && text[0] >= '0' && text[0] <= '9';
}

// --json has only a name and so takes no value. The phrase given to --key returns in its error
// after the word "needs", and the 2 makes the classic letter count only after two names.
const option options[] = {{"--json"}, {"--key", is_digit, "a key number", "N", 2}};
// The accepted counts are combined as bits, so three names are refused although both two and four
// are taken.
const command_syntax syntax = {"btrutil try FILE SEQFILE [--key K]", options, takes(2) | takes(4),
                               "try takes two files or four"};

// A non-null error decides how a row is judged: the failure alone is then checked, and names, json
// and key are left aside.
struct parse_case {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> names;  // when read
  bool json = false;
  const char* key = nullptr;    // the --key value, when given
  const char* error = nullptr;  // the usage error instead
};

// "N 7 a b" is accepted because, read as plain names, it makes four. In the "first fault" row -x
// is reported although one name alone would also be a wrong count.
const parse_case cases[] = {
    {"two names", {"a", "b"}, {"a", "b"}},
    {"four names", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
    {"a flag among the names", {"a", "--json", "b"}, {"a", "b"}, true},
    {"an option and its value", {"--key", "3", "a", "b"}, {"a", "b"}, false, "3"},
    {"the last value counts", {"a", "b", "--key", "3", "--key", "4"}, {"a", "b"}, false, "4"},
    {"the classic spelling after two names", {"a", "b", "N", "7"}, {"a", "b"}, false, "7"},
    {"the classic spelling in lower case", {"a", "b", "n", "7"}, {"a", "b"}, false, "7"},
    {"the classic spelling elsewhere is a name", {"N", "7", "a", "b"}, {"N", "7", "a", "b"}},
    {"a lone dash is a name", {"-", "b"}, {"-", "b"}},
    {"one name", {"a"}, {}, false, nullptr, "try takes two files or four"},
    {"three names", {"a", "b", "c"}, {}, false, nullptr, "try takes two files or four"},
    {"no names", {}, {}, false, nullptr, "try takes two files or four"},
    {"an unknown option", {"a", "--yaml", "b"}, {}, false, nullptr, "unknown option '--yaml'"},
    {"the first fault counts", {"-x", "a"}, {}, false, nullptr, "unknown option '-x'"},
    {"a value missing", {"a", "b", "--key"}, {}, false, nullptr, "'--key' needs a key number"},
    {"a value refused", {"a", "b", "N", "12"}, {}, false, nullptr, "'N' needs a key number"},
};

TEST(command_line, reads_names_and_options_or_says_what_is_wrong) {
  for (const parse_case& c : cases) {
    command_line line;
    // Starts at a value that is not the usage code, so a parse that fails without setting it is
    // noticed.
    int code = -1;
    ::testing::internal::CaptureStderr();
    const bool read = parse_command_line(syntax, c.args, &line, &code);
    // The capture ends before the checks, so standard error is back in place when they report.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.error != nullptr) {
      EXPECT_FALSE(read) << c.name;
      EXPECT_EQ(code, exit_usage) << c.name;
      EXPECT_EQ(
          err, std::string("btrutil: ") + c.error + "\nusage: btrutil try FILE SEQFILE [--key K]\n")
          << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << err;
    EXPECT_EQ(err, "") << c.name;
    EXPECT_EQ(line.names, c.names) << c.name;
    EXPECT_EQ(line.has("--json"), c.json) << c.name;
    const std::string* key = line.value("--key");
    // Presence must agree first: the comparison below would otherwise build on a null c.key.
    ASSERT_EQ(key != nullptr, c.key != nullptr) << c.name;
    if (key != nullptr) {
      EXPECT_EQ(*key, c.key) << c.name;
    }
  }
}

TEST(command_line, reports_a_status_in_one_form) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(report_status("f.dat", btrieve::error{2, "damaged"}), exit_unreadable);
  EXPECT_EQ(report_status("f.dat: key 1", 30, "no", "; nothing written"), exit_unreadable);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "btrutil: f.dat: status 2: damaged\n"
            "btrutil: f.dat: key 1: status 30: no; nothing written\n");
}

}  // namespace
}  // namespace btrutil
