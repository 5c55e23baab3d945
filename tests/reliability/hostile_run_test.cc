// qx_www under hostile conditions of a live board: a FIFO, a socket or a device in the place of
// each file it reads or writes, and standard descriptors closed at start. No case may hang (each
// run has a time limit, so a blocking open fails the test instead of stopping it), end by a
// signal, or put output anywhere but where it belongs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/reliability/special_files.h"
#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/program_run.h"

namespace {

using hostile::special;
using test_support::crlf;

const char configuration[] =
    "WEBSUB=web\r\nLIBLIST=index.htm\r\nLIBHEAD=head.htm\r\nLIBFOOT=foot.htm\r\n"
    "FILEHEAD=fhead.htm\r\nFILEFOOT=ffoot.htm\r\nASCMFL=files.txt\r\n";

// A run's folder with every file the configuration names, and a catalogue of one library with
// the given number of files (each turns the progress mark once on the console).
void prepare(const test_support::scratch_dir& dir, int files = 1) {
  std::vector<test_support::file_spec> entries;
  for (int i = 0; i < files; ++i) {
    entries.push_back({"utils", "F" + std::to_string(i) + ".ZIP", "1030916", "42", 987, "F\r"});
  }
  test_support::write_catalogue(dir.path(), {{"utils", "Utilities", 0, "", "", files, {}}},
                                entries);
  dir.write("qx_www.cfg", configuration);
  dir.make_dir("web");
  dir.write("head.htm", "<HTML><BODY>\r\n");
  dir.write("foot.htm", "</BODY></HTML>\r\n");
  dir.write("fhead.htm", "<HTML><BODY>\r\n");
  dir.write("ffoot.htm", "</BODY></HTML>\r\n");
  dir.write("files.txt", std::string(2500, 'x'));
}

struct special_case {
  const char* file;  // replaced by the special file
  std::vector<special> kinds;
  int exit_code;
  std::string console;  // a piece the console holds
  std::string log;      // a piece the log holds (before crlf)
  bool remove_catalogue = false;  // galfilf.dat removed, so the run ends through catastro
};

const std::vector<special> unreadable = {special::fifo, special::socket, special::zero_device,
                                         special::null_device, special::block_device,
                                         special::directory};
const std::vector<special> unwritable = {special::fifo, special::socket, special::block_device,
                                         special::directory};

TEST(hostile_run, a_special_file_in_the_place_of_each_file) {
  const special_case cases[] = {
      {"qx_www.cfg", unreadable, 1, "Could not open QX_WWW.CFG for read.", ""},
      {"qx_www.log", unwritable, 1, "Could not open QX_WWW.LOG for write.", ""},
      {"qx_www.log", {special::null_device}, 0, test_support::closing_line, ""},
      {"qx_www.log", {special::full_device}, 1, "ERROR: could not write QX_WWW.LOG", ""},
      {"galfilf.dat", unreadable, 90, "", ""},
      {"galfill.dat", unreadable, 90, "", ""},
      {"head.htm", unreadable, 0, test_support::closing_line, "Could not open LIBHEAD: head.htm\n"},
      {"foot.htm", unreadable, 0, test_support::closing_line, "Could not open LIBFOOT: foot.htm\n"},
      {"fhead.htm", unreadable, 0, test_support::closing_line,
       "Could not open FILEHEAD: fhead.htm\n"},
      {"ffoot.htm", unreadable, 0, test_support::closing_line,
       "Could not open FILEFOOT: ffoot.htm\n"},
      {"files.txt", unreadable, 0, test_support::closing_line, "Could not stat files.txt"},
      // The index page goes to standard output when it cannot be created.
      {"web/index.htm", unwritable, 0, "<LI><A HREF=\"utils.htm\">", ""},
      {"web/index.htm", {special::null_device}, 0, test_support::closing_line, ""},
      {"web/utils.htm", unwritable, 1, "ERROR: could not mkdir(web)", "ERROR: could not mkdir(web)"},
      {"web/utils.htm", {special::null_device}, 0, test_support::closing_line, ""},
      {"CATASTRO.TXT", unwritable, 90, "", "", true},
      {"CATASTRO.TXT", {special::null_device}, 90, "", "", true},
  };
  for (const auto& c : cases) {
    for (special kind : c.kinds) {
      const std::string what = std::string(c.file) + " as " + hostile::special_name(kind);
      test_support::scratch_dir dir;
      prepare(dir);
      if (c.remove_catalogue) ::unlink((dir / "galfilf.dat").c_str());
      if (!hostile::make_special(dir / c.file, kind)) continue;  // not here (not root)
      auto r = test_support::run_program(test_support::build_path("qx_www"), {}, dir.path(), 20);
      ASSERT_EQ(r.exit_code, c.exit_code) << what << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find(c.console), std::string::npos) << what << "\n" << r.out;
      if (!c.log.empty()) {
        EXPECT_NE(dir.read("qx_www.log").find(crlf(c.log)), std::string::npos) << what;
      }
      EXPECT_TRUE(hostile::still_special(dir / c.file, kind)) << what << ": replaced";
      if (c.exit_code == 90 && std::string(c.file) == "CATASTRO.TXT") {
        EXPECT_EQ(r.err.find("(Can't open CATASTRO.TXT)") == std::string::npos,
                  kind == special::null_device)
            << what << "\n" << r.err;
      } else if (c.exit_code == 90) {
        // The catalogue file that is not a file is named in the journal.
        auto journal = test_support::journal_entries(dir.read("CATASTRO.TXT"));
        ASSERT_EQ(journal.size(), 1u) << what;
        EXPECT_NE(journal[0].message.find(c.file), std::string::npos) << journal[0].message;
      }
    }
  }
}

// Closed standard descriptors are filled with /dev/null before any file is opened, so the log
// and the pages are exactly those of an ordinary run and hold no console line. The run's console
// output is larger than the console's buffer, so it is written while the log is open.
TEST(hostile_run, closed_standard_descriptors) {
  constexpr int files = 20000;
  test_support::scratch_dir reference;
  prepare(reference, files);
  auto expected = test_support::run_program(test_support::build_path("qx_www"), {},
                                            reference.path(), 20);
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1}, {1, 2}, {0, 1, 2}};
  for (const auto& closed : cases) {
    std::string what = "closed:";
    for (int d : closed) what += " " + std::to_string(d);
    test_support::scratch_dir dir;
    prepare(dir, files);
    auto r = hostile::run_with_closed(test_support::build_path("qx_www"), {}, dir.path(), closed);
    EXPECT_EQ(r.exit_code, 0) << what;
    EXPECT_EQ(dir.files(), reference.files()) << what;
    const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
    EXPECT_EQ(r.out, out_closed ? "" : expected.out) << what;
  }
}

// Standard output into a pipe nobody reads any more (a pager that was quit): the run is not ended
// by a signal, and writes its whole site.
TEST(hostile_run, standard_output_into_a_broken_pipe) {
  test_support::scratch_dir reference;
  prepare(reference);
  ASSERT_EQ(
      test_support::run_program(test_support::build_path("qx_www"), {}, reference.path()).exit_code,
      0);
  test_support::scratch_dir dir;
  prepare(dir);
  auto r = hostile::run_into_broken_pipe(test_support::build_path("qx_www"), {}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << "-1: ended by a signal";
  EXPECT_EQ(dir.files(), reference.files());
}

// A fatal error with standard error closed still journals and ends with 90; the index page that
// falls back to standard output, with standard output closed, goes nowhere else.
TEST(hostile_run, closed_descriptors_on_the_ways_out) {
  {
    test_support::scratch_dir dir;
    prepare(dir);
    ::unlink((dir / "galfill.dat").c_str());
    auto r = hostile::run_with_closed(test_support::build_path("qx_www"), {}, dir.path(), {1, 2});
    EXPECT_EQ(r.exit_code, 90);
    EXPECT_EQ(test_support::journal_entries(dir.read("CATASTRO.TXT")).size(), 1u);
    EXPECT_EQ(dir.read("qx_www.log").find("Opening"), std::string::npos);
  }
  {
    test_support::scratch_dir dir;
    prepare(dir);
    dir.write("qx_www.cfg", std::string(configuration) + "LIBLIST=missing/index.htm\r\n");
    auto r = hostile::run_with_closed(test_support::build_path("qx_www"), {}, dir.path(), {1});
    EXPECT_EQ(r.exit_code, 0);
    const std::string log = dir.read("qx_www.log");
    EXPECT_EQ(log.find("<LI>"), std::string::npos) << log;
    EXPECT_EQ(log.find("finished"), std::string::npos) << log;
  }
}

}  // namespace
