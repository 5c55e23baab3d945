// Whole-program tests of the search page's settings: what a run with SEARCH writes and logs, the
// names it cannot take, its head and foot, what it offers without scripts, and the failures that
// end a run. The index itself is checked against a brute-force search by search_index_test.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/expected.h"
#include "tests/support/run_fixture.h"

namespace {

using test_support::crlf;

// Everything a run needs is written in the constructor, so a test can add or block files between
// making the board and calling run().
struct board : run_fixture {
  explicit board(const std::string& cfg) {
    dir.make_dir("web");
    // The test's settings come after the fixed ones. Some cases give LIBLIST a second time and
    // rely on the later line being the one that counts.
    dir.write("qx_www.cfg", "WEBSUB=web\r\nLIBLIST=index.htm\r\n" + cfg);
    test_support::library_spec games;
    games.library = "GAMES";
    games.title = "Games";
    test_support::file_spec doom;
    doom.library = "GAMES";
    // One library with one file keeps the index small enough for its parts to be compared
    // literally.
    doom.name = "DOOM.ZIP";
    doom.description = "Doom level editor\r";
    test_support::write_catalogue(dir.path(), {games}, {doom});
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(search_page, written_with_its_index_linked_from_the_index_page_and_told_on_the_console) {
  board b("NEWFILES=36500\r\nSEARCH=yes\r\n");
  auto result = b.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  // The console is compared from its end, which fixes the order: the new files first, then the
  // search, then the closing line with nothing after it.
  const std::string end =
      "\bfinished new-files\n\bfinished search\n" + std::string(test_support::closing_line);
  // Must hold before the next line: with a shorter output the subtraction would wrap round and
  // substr would throw.
  ASSERT_GE(result.out.size(), end.size());
  EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end);
  // The paragraph follows the new files' one, outside the list.
  EXPECT_TRUE(has(b.dir.read("web/index.htm"),
                  crlf("of the last 36500 days.\n<P>\n<A HREF=\"find-files.htm\">Find a file</A> "
                       "in every library by the words of its name or description.\n<PRE>\n")));
  const std::string page = b.dir.read("web/find-files.htm");
  EXPECT_TRUE(has(page, crlf("<HTML>\n<HEAD>\n<META charset=\"UTF-8\">\n<META NAME=\"viewport\"")));
  EXPECT_TRUE(
      has(page, crlf("<TITLE>Find a file</TITLE>\n</HEAD>\n<BODY>\n<H1>Find a file</H1>\n")));
  EXPECT_TRUE(has(page, crlf(std::string(test_support::credit_lines) + "</BODY></HTML>\n")));
  // Without a master list the page links the index page for a visitor without scripts.
  EXPECT_TRUE(has(page, "The <A HREF=\"index.htm\">file libraries</A> list every file."));
  // Compared whole, not searched for a part, so any change in the format of the index shows here.
  EXPECT_EQ(b.dir.read("web/find-files/index.js"),
            crlf("qx_find_part(\"index\",{n:1,b:128,w:[\"doom\"],s:[],d:[]})\n"));
  EXPECT_TRUE(has(b.dir.read("web/find-files/w0.js"), "\"doom\",\"0\",\"editor\",\"0\""));
  EXPECT_TRUE(has(b.dir.read("web/find-files/e0.js"),
                  "[[[\"GAMES\",\"games.htm\",\"\"]],[0,\"DOOM.ZIP\",0,\"\",\"Doom level "
                  "editor\"]]"));
  const std::string log = b.dir.read("qx_www.log");
  // The blank line straight after SEARCH shows that the head and foot settings are not echoed when
  // they are not given.
  EXPECT_TRUE(has(log, crlf("NEWFILES    = |36500|\nSEARCH      = 1\n\n")));
}

TEST(search_page, settings_that_write_nothing) {
  struct nothing_case {
    const char* cfg;
    const char* log_line;  // what the log says, or nothing
  };
  // Apart from the plain NO, each case gives the index page or the library folder a name that the
  // search page or its folder needs. The clash counts in any letter case, as Find-Files.HTM and
  // FIND-FILES show, and also when only the folder is shared, as in find-files/index.htm.
  const std::vector<nothing_case> cases = {
      {"SEARCH=NO\r\n", nullptr},
      {"SEARCH=YES\r\nLIBLIST=Find-Files.HTM\r\n",
       "SEARCH: find-files.htm is not written, LIBLIST names the index page so\n"},
      {"SEARCH=YES\r\nLIBLIST=find-files/index.htm\r\n",
       "SEARCH: find-files.htm is not written, LIBLIST names the index page so\n"},
      {"SEARCH=YES\r\nLIBSUB=FIND-FILES\r\n",
       "SEARCH: find-files.htm is not written, LIBSUB names the library pages' folder so\n"},
      {"SEARCH=YES\r\nLIBSUB=find-files.htm\r\n",
       "SEARCH: find-files.htm is not written, LIBSUB names the library pages' folder so\n"},
  };
  for (const nothing_case& c : cases) {
    board b(c.cfg);
    auto result = b.run();
    // A clash of names costs only the search page; the run itself still succeeds.
    ASSERT_EQ(result.exit_code, 0) << c.cfg << result.out;
    EXPECT_FALSE(has(result.out, "finished search")) << c.cfg;
    EXPECT_EQ(b.dir.files().count("web/find-files.htm"), 0u) << c.cfg;
    EXPECT_FALSE(b.dir.exists("web/find-files/index.js")) << c.cfg;
    const std::string log = b.dir.read("qx_www.log");
    // Without a message expected, the log may not mention the search at all.
    if (c.log_line) {
      EXPECT_TRUE(has(log, crlf(c.log_line))) << c.cfg << log;
    } else {
      EXPECT_FALSE(has(log, "SEARCH:")) << c.cfg;
    }
    // No page of the site may offer a link to a search page that was not written.
    for (const auto& [path, bytes] : b.dir.files()) {
      if (path.rfind("web/", 0) == 0 && path.find(".htm") != std::string::npos) {
        EXPECT_FALSE(has(bytes, "find-files.htm\">Find a file")) << c.cfg << path;
      }
    }
  }
}

TEST(search_page, head_and_foot_files_and_the_master_list_for_a_visitor_without_scripts) {
  // The head is named Heads/Search.htm here but stored as heads/search.htm, so it must be found
  // whatever the letter case, while the log repeats the setting as it was written.
  board b(
      "SEARCH=YES\r\nSEARCHHEAD=Heads/Search.htm\r\nSEARCHFOOT=foot.htm\r\n"
      "ASCMFL=web/all files.txt\r\n");
  b.dir.make_dir("heads");
  b.dir.write("heads/search.htm", "<HTML><BODY class=\"mine\">\r\n");
  b.dir.write("foot.htm", "<P>The foot</P></BODY></HTML>\r\n");
  b.dir.write("web/all files.txt", "DOOM.ZIP\r\n");
  auto result = b.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  const std::string page = b.dir.read("web/find-files.htm");
  // The page must begin with the head file and go straight on to the form, so nothing of the
  // built-in head is left in front or between.
  EXPECT_EQ(page.rfind(crlf("<HTML><BODY class=\"mine\">\n<FORM ID=\"find-form\""), 0), 0u);
  EXPECT_TRUE(has(page, crlf(std::string(test_support::credit_lines) +
                             "<HR>\n<P>The foot</P></BODY></HTML>\n")));
  EXPECT_TRUE(
      has(page, "The <A HREF=\"web/all files.txt\">master file list</A> lists every file."));
  EXPECT_TRUE(
      has(b.dir.read("qx_www.log"), crlf("SEARCH      = 1\nSEARCHHEAD  = |Heads/Search.htm|\n"
                                         "SEARCHFOOT  = |foot.htm|\n")));

  // A head or foot that cannot be opened does not end the run. The log names each one, and the
  // page falls back on its built-in head.
  board missing("SEARCH=YES\r\nSEARCHHEAD=gone.htm\r\nSEARCHFOOT=gone too.htm\r\n");
  ASSERT_EQ(missing.run().exit_code, 0);
  const std::string log = missing.dir.read("qx_www.log");
  EXPECT_TRUE(has(log, crlf("Could not open SEARCHHEAD: gone.htm\n")));
  EXPECT_TRUE(has(log, crlf("Could not open SEARCHFOOT: gone too.htm\n")));
  EXPECT_TRUE(has(missing.dir.read("web/find-files.htm"), "<TITLE>Find a file</TITLE>"));
}

TEST(search_page, a_page_or_part_that_cannot_be_written_ends_the_run_with_exit_code_1) {
  struct failure_case {
    const char* in_the_way;  // a folder made, or a file written, where the run writes
    bool folder;
    const char* message;
  };
  // A folder cannot be opened for writing as a file, and a file in the folder's place makes mkdir
  // fail. The three cases stop the run at the page, at the index folder and at a part inside it.
  const std::vector<failure_case> cases = {
      {"web/find-files.htm", true, "ERROR: could not open web/find-files.htm\n"},
      {"web/find-files", false, "ERROR: could not mkdir(web/find-files)\n"},
      {"web/find-files/e0.js", true, "ERROR: could not open web/find-files/e0.js\n"},
  };
  for (const failure_case& c : cases) {
    board b("SEARCH=YES\r\n");
    if (c.folder) {
      // Only the case of e0.js has "find-files/" with the slash in its path; its parent folder is
      // made before the obstacle itself.
      if (std::string(c.in_the_way).find("find-files/") != std::string::npos) {
        b.dir.make_dir("web/find-files");
      }
      b.dir.make_dir(c.in_the_way);
    } else {
      b.dir.write(c.in_the_way, "not a folder");
    }
    auto result = b.run();
    EXPECT_EQ(result.exit_code, 1) << c.in_the_way;
    EXPECT_TRUE(has(result.out, c.message)) << c.in_the_way << result.out;
    // The log must hold the same message as the console, with its line ended by CR and LF.
    EXPECT_TRUE(has(b.dir.read("qx_www.log"), crlf(c.message))) << c.in_the_way;
    EXPECT_FALSE(has(result.out, "finished search")) << c.in_the_way;
  }
}

TEST(search_page, parts_an_earlier_index_left_are_removed_and_nothing_else) {
  // A board's index of one entry has index.js, w0.js and e0.js; an earlier run left more.
  struct left_file {
    const char* name;
    bool stays;
  };
  // Only names of the exact form of a part go: e or w with a number, or u with two fields joined
  // by a hyphen, then .js. Near misses stay: a leading zero (w01.js), upper case (E1.JS,
  // uA1-0.js), a missing number (e.js, u1-.js) and anything after .js (e1.js.bak).
  const std::vector<left_file> left = {
      {"index.js", true},  {"w0.js", true},     {"e0.js", true},     {"e1.js", false},
      {"e12.js", false},   {"w3.js", false},    {"u0-0.js", false},  {"ua1-2.js", false},
      {"u12-3.js", false}, {"notes.txt", true}, {"e1.js.bak", true}, {"E1.JS", true},
      {"ex.js", true},     {"w01.js", true},    {"u-1.js", true},    {"uA1-0.js", true},
      {"e.js", true},      {"index.js~", true}, {"find.js", true},   {"u1-.js", true},
  };
  board b("SEARCH=YES\r\n");
  b.dir.make_dir("web/find-files");
  // Every file gets the same text, so that a part written anew can be told from one left alone.
  for (const left_file& f : left) b.dir.write(std::string("web/find-files/") + f.name, "old");
  auto result = b.run();
  ASSERT_EQ(result.exit_code, 0) << result.out;
  for (const left_file& f : left) {
    const std::string path = std::string("web/find-files/") + f.name;
    EXPECT_EQ(b.dir.exists(path), f.stays) << f.name;
  }
  // The parts of this index are written anew, not left as they were.
  EXPECT_NE(b.dir.read("web/find-files/e0.js"), "old");
  EXPECT_NE(b.dir.read("web/find-files/index.js"), "old");
}

TEST(search_page, a_left_part_that_cannot_be_removed_ends_the_run_with_exit_code_1) {
  board b("SEARCH=YES\r\n");
  b.dir.make_dir("web/find-files");
  // A folder with the name of a part. An index of one entry does not write e7.js, so the run meets
  // it only when it removes what is left over.
  b.dir.make_dir("web/find-files/e7.js");
  auto result = b.run();
  const std::string message = "ERROR: could not remove web/find-files/e7.js\n";
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(has(result.out, message)) << result.out;
  EXPECT_TRUE(has(b.dir.read("qx_www.log"), crlf(message)));
  EXPECT_FALSE(has(result.out, "finished search"));
}

}  // namespace
