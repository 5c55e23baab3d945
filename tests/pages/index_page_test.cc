// Whole-program tests of the index page: heads, feet, the master-list paragraph and where the page
// goes, compared byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::closing_line;
using test_support::credit_lines;
using test_support::crlf;
using test_support::default_index_head;
using test_support::echo_block;
using test_support::opening_line;

// The page pieces use plain line feeds. Tests that read the page from disk pass them through
// crlf(), while tests of standard output compare them as they stand.
const char list_open[] = "<PRE>\n<OL>\n";
const char list_close[] = "</OL>\n</PRE>\n";
const char default_foot[] = "<HR></BODY></HTML>\n";
const char master_intro[] =
    "<P>\nUse the following to download the master file list for this site.\n";

// The configuration text and the map below describe the same settings and must change together,
// since the map yields the settings echoed in the expected log.
const char site_cfg[] = "WEBSUB=site\r\nLIBLIST=index.htm\r\n";
const std::map<std::string, std::string> site_values = {{"WEBSUB", "site"},
                                                        {"LIBLIST", "index.htm"}};

// The conversion to CR LF covers the whole text, so callers pass their lines with plain line
// feeds.
std::string log_with(const std::map<std::string, std::string>& values, const std::string& lines) {
  return crlf(echo_block(values) + "\n" + lines);
}

// With neither LIBHEAD nor LIBFOOT set, the run still succeeds: the built-in head and foot are
// used and the log prints "(null)" for each missing name.
TEST(index_page, default_head_and_foot_with_an_empty_list) {
  run_fixture run;
  run.dir.make_dir("site");
  run.dir.write("qx_www.cfg", site_cfg);
  auto result = run.run();
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string(opening_line) + closing_line);
  EXPECT_EQ(run.dir.read("site/index.htm"), crlf(std::string(default_index_head) + list_open +
                                                 list_close + credit_lines + default_foot));
  EXPECT_EQ(
      run.dir.read("qx_www.log"),
      log_with(site_values, "Could not open LIBHEAD: (null)\nCould not open LIBFOOT: (null)\n"));
}

TEST(index_page, head_and_foot_files_are_copied_unchanged_through_text_mode) {
  run_fixture run;
  run.dir.make_dir("site");
  // A 300-character line must come out in one piece, with no line end added where a read might
  // split it.
  const std::string long_line(300, 'L');
  run.dir.write("head.txt", "<HTML><BODY>\r\n<H1>My board</H1>\r\nlone\rcr\n" + long_line + "\r\n");
  // A NUL ends the text of the piece it is read in; a Ctrl-Z ends the file.
  run.dir.write("foot.txt", std::string("bye\r\nab\0cd\r\nlast\x1aignored", 22));
  run.dir.write("qx_www.cfg", std::string(site_cfg) + "LIBHEAD=head.txt\r\nLIBFOOT=foot.txt\r\n");
  auto result = run.run();
  ASSERT_EQ(result.exit_code, 0);
  // The NUL drops "cd" together with its line end, so "last" follows "ab" directly. The lone CR
  // stays as it is, and the <HR> stands before the text of the foot file although the built-in
  // foot is not used.
  EXPECT_EQ(run.dir.read("site/index.htm"),
            crlf("<HTML><BODY>\n<H1>My board</H1>\nlone\rcr\n" + long_line + "\n" + list_open +
                 list_close + credit_lines + "<HR>\nbye\nab" + "last"));
  auto values = site_values;
  values["LIBHEAD"] = "head.txt";
  values["LIBFOOT"] = "foot.txt";
  // Both files could be opened, so nothing follows the echoed settings.
  EXPECT_EQ(run.dir.read("qx_www.log"), log_with(values, ""));
}

TEST(index_page, unreadable_head_and_foot_files_are_logged_by_name) {
  run_fixture run;
  run.dir.make_dir("site");
  // A directory stands in for a foot file that exists but cannot be read as one; it must be
  // handled like the missing head file.
  run.dir.make_dir("foot.dir");
  run.dir.write("qx_www.cfg",
                std::string(site_cfg) + "LIBHEAD=missing.txt\r\nLIBFOOT=foot.dir\r\n");
  ASSERT_EQ(run.run().exit_code, 0);
  EXPECT_EQ(run.dir.read("site/index.htm"), crlf(std::string(default_index_head) + list_open +
                                                 list_close + credit_lines + default_foot));
  auto values = site_values;
  values["LIBHEAD"] = "missing.txt";
  values["LIBFOOT"] = "foot.dir";
  EXPECT_EQ(run.dir.read("qx_www.log"), log_with(values,
                                                 "Could not open LIBHEAD: missing.txt\n"
                                                 "Could not open LIBFOOT: foot.dir\n"));
}

// One row of the size table. The codes -1 and -2 apply to both sizes, and log_start is what the
// log holds between the echoed settings and the LIBHEAD line.
struct master_case {
  const char* name;
  long long ascii_size;  // -1: ASCMFL unset, -2: set but missing
  long long zipped_size;
  std::string paragraph;
  std::string log_start;
};

TEST(index_page, master_lists_show_their_sizes_in_thousands_of_bytes) {
  // Sizes are divided by 1000 and rounded down: 999 gives 0K, 1500 gives 1K and 32767999 gives
  // 32767K. The introduction appears as soon as one list is set, even if its file is missing, and
  // is left out only when neither is set.
  const master_case cases[] = {
      {"999 and 1,500 bytes", 999, 1500,
       std::string(master_intro) + "the <a href=all.txt>ASCII text</a> format is 0K in size.\n" +
           "the <a href=all.zip>ZIPPED</a> format is 1K in size.\n",
       ""},
      {"a million bytes", 1000000, -1,
       std::string(master_intro) + "the <a href=all.txt>ASCII text</a> format is 1000K in size.\n",
       ""},
      {"only the zipped list", -1, 0,
       std::string(master_intro) + "the <a href=all.zip>ZIPPED</a> format is 0K in size.\n", ""},
      // Lists of 32,768,000 bytes and more show their true size.
      {"32,768,000 bytes", 32768000, 32767999,
       std::string(master_intro) +
           "the <a href=all.txt>ASCII text</a> format is 32768K in size.\n" +
           "the <a href=all.zip>ZIPPED</a> format is 32767K in size.\n",
       ""},
      {"five gigabytes", 5000000000LL, -1,
       std::string(master_intro) +
           "the <a href=all.txt>ASCII text</a> format is 5000000K in size.\n",
       ""},
      {"a missing list keeps the paragraph", -2, -1, master_intro, "Could not stat all.txt"},
      {"both missing", -2, -2, master_intro, "Could not stat all.txtCould not stat all.zip"},
      {"neither set", -1, -1, "", ""},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row keeps list files of earlier rows from being found by the rows
    // that expect them missing.
    run_fixture run;
    run.dir.make_dir("site");
    std::string cfg = site_cfg;
    auto values = site_values;
    // Adds the setting to both the configuration and the expected echo. With -2 it stops there and
    // creates no file, so the program's size lookup fails; with -1 it does nothing.
    auto place = [&](long long size, const char* key, const char* name) {
      if (size == -1) return;
      cfg += std::string(key) + "=" + name + "\r\n";
      values[key] = name;
      if (size >= 0) {
        // The file has to exist before truncate can stretch it to the wanted size.
        run.dir.write(name, "");
        // A sparse file: the size without the disk space.
        ASSERT_EQ(truncate((run.dir / name).c_str(), size), 0);
      }
    };
    place(c.ascii_size, "ASCMFL", "all.txt");
    place(c.zipped_size, "ZIPMFL", "all.zip");
    run.dir.write("qx_www.cfg", cfg);
    ASSERT_EQ(run.run().exit_code, 0) << c.name;
    EXPECT_EQ(run.dir.read("site/index.htm"),
              crlf(std::string(default_index_head) + c.paragraph + list_open + list_close +
                   credit_lines + default_foot))
        << c.name;
    // "Could not stat" has no line end: the next log line continues it.
    EXPECT_EQ(
        run.dir.read("qx_www.log"),
        log_with(values,
                 c.log_start + "Could not open LIBHEAD: (null)\nCould not open LIBFOOT: (null)\n"))
        << c.name;
  }
}

// Neither WEBSUB nor LIBLIST is set, so the page has no usable path. The run must still end with
// exit code 0, and the 2500-byte list shows as 2K.
TEST(index_page, goes_to_standard_output_when_it_cannot_be_created) {
  run_fixture run;
  run.dir.write("qx_www.cfg", "ASCMFL=list.txt\r\n");
  run.dir.write("list.txt", std::string(2500, 'x'));
  auto result = run.run();
  ASSERT_EQ(result.exit_code, 0);
  // Console output keeps plain line feeds; the page text sits between the console lines.
  EXPECT_EQ(result.out, std::string(opening_line) + default_index_head + master_intro +
                            "the <a href=list.txt>ASCII text</a> format is 2K in size.\n" +
                            list_open + list_close + credit_lines + default_foot + closing_line);
  // Guards against a page file being created under a path made of the two unset names.
  EXPECT_EQ(run.dir.files().count("(null)/(null)"), 0u);
}

// Here the path is properly configured but its folder was never made; the outcome must be the same
// fallback, not an error exit.
TEST(index_page, a_missing_site_directory_sends_the_page_to_standard_output) {
  run_fixture run;
  run.dir.write("qx_www.cfg", site_cfg);
  auto result = run.run();
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, std::string(opening_line) + default_index_head + list_open + list_close +
                            credit_lines + default_foot + closing_line);
}

TEST(index_page, an_over_long_path_ends_the_run_through_the_fatal_handler) {
  run_fixture run;
  // With "/index.htm" the path comes to 140 characters, which is more than the program accepts.
  const std::string websub(130, 'w');
  run.dir.write("qx_www.cfg", "WEBSUB=" + websub + "\r\nLIBLIST=index.htm\r\n");
  // An existing journal shows that the handler appends its entry and does not overwrite earlier
  // ones.
  run.dir.write("CATASTRO.TXT", "earlier line\r\n");
  auto result = run.run();
  EXPECT_EQ(result.exit_code, 90);
  std::string journal = run.dir.read("CATASTRO.TXT");
  auto entries = test_support::journal_entries(journal);
  ASSERT_EQ(entries.size(), 2u) << journal;
  EXPECT_EQ(entries[0].message, "earlier line");
  EXPECT_TRUE(entries[1].stamped) << journal;
  // The message quotes the full path that did not fit, not a shortened one.
  EXPECT_EQ(entries[1].message, "SPR OVERSIZE: \"" + websub + "/index.htm\"");
  // The log keeps what was written before the failure.
  auto values = site_values;
  values["WEBSUB"] = websub;
  // The log stops after the echoed settings: the run ended before any LIBHEAD or LIBFOOT line was
  // written.
  EXPECT_EQ(run.dir.read("qx_www.log"), log_with(values, ""));
  // The closing line is absent because the fatal exit skips the normal end of the run.
  EXPECT_EQ(result.out, opening_line);
}

}  // namespace
